#!/bin/sh
# Fails when a library that must run without a display includes a GUI header
# of the toolkit. Only the base and net headers are allowed there.
root="$1"
allowed='wx/(wx|defs|string|log|thread|socket|sckaddr|datetime|utils|file|filename|filefn|ffile|config|fileconf|confbase|stdpaths|init|app|atomic|timer|stopwatch|arrstr|buffer|strconv|crt|cmdline|stream|wfstream|mstream|sstream|textfile|tokenzr|dir|hashmap|vector|event|evtloop|intl|platinfo|snglinst|process|txtstrm|uri|url|protocol/[a-z]+|regex|math|debug|object|list|dynarray|containr|msgout|apptrait|sckstrm|base64|longlong|scopedptr|sharedptr|weakref|any|variant|cmdargs|secretstore|zipstrm|wxchar|chartype|unichar|crt|beforestd|afterstd)\.h'
bad=$(grep -rnE '#include *[<"]wx/' "$root/protocol" "$root/server" "$root/store" "$root/hub" "$root/proxylink" "$root/control" --exclude-dir=ui 2>/dev/null \
      | grep -vE "#include *[<\"]$allowed[>\"]")
if [ -n "$bad" ]; then
    echo "GUI headers in a non-window library:"
    echo "$bad"
    exit 1
fi
echo "no GUI headers in protocol, server, store, hub, proxylink, control (without ui/)"
