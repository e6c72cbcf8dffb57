#!/bin/sh
# The installer's part of `make demo`: cmpsetup (the program given as $1) in
# this package folder, with ostrel-sim as ./ostrel, on the installer's host of
# sim-run --installer (a tmpfs /var/vtz, so the host's component log stays).
cmpsetup=$1
echo '$ cmpsetup /d discovery.xml'
"$cmpsetup" /d discovery.xml
echo "(exit status $?)"
cat discovery.xml
echo
echo '$ cmpsetup /f'
"$cmpsetup" /f
echo "(exit status $?)"
echo
echo '$ cat /var/vtz/Component.log'
cat /var/vtz/Component.log
