#!/bin/sh
# Fails when a library includes one that is not above it: the order runs
# protocol, store, server, then hub, proxylink, control and views side by
# side, then app (README "Layout").
root="$1"
status=0
check() {
    lib="$1"
    allowed="$2"
    bad=$(grep -rnE '#include *"[a-z]+/' "$root/$lib" --include=*.h --include=*.cpp 2>/dev/null \
          | grep -vE "#include *\"($lib|$allowed)/")
    if [ -n "$bad" ]; then
        echo "$lib/ includes what it may not (allowed: $allowed):"
        echo "$bad"
        status=1
    fi
}
check protocol 'protocol'
check store 'protocol'
check server 'protocol|store'
check hub 'protocol|store|server'
check proxylink 'protocol|store|server'
check control 'protocol|store|server'
check views 'protocol|store|server|resources'
check app 'protocol|store|server|proxylink|control|views|resources'
[ $status -eq 0 ] && echo "every include runs downward"
exit $status
