// The sessions' and the registry's detail lines in the application log
// ("CClientDevice::SendPacket: dev 0, dpkt id= 35", "size= 1"): one or more
// per packet. The desktop station shows them in its log pane; the headless
// program leaves them out unless asked to (--trace), so that its journal
// holds what an operator reads. Any thread may look; on until set.
#pragma once

void SetSessionDetailLogged(bool logged);
bool SessionDetailLogged();
