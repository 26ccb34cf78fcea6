#!/bin/sh
# Fails when a library below the windows logs through the toolkit's log
# instead of the log sink (protocol/Log.h): its lines would wait for a flush
# that only the desktop's main loop does.
root="$1"
bad=$(grep -rnE 'wxLog|wx/log\.h' "$root/protocol" "$root/server" "$root/store" "$root/hub" "$root/proxylink" "$root/control" --exclude-dir=ui 2>/dev/null)
if [ -n "$bad" ]; then
    echo "The toolkit's log in a library below the windows (use LogMessage):"
    echo "$bad"
    exit 1
fi
echo "protocol, server, store, hub, proxylink and control (without ui/) log only through the log sink"
