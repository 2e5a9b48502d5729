#!/usr/bin/env bash
# Runs a command and prints its exit status as the last line. A test that passes on a
# regular expression makes CTest ignore the exit code; ending the expression with
# "exit status 0" makes a clean exit part of passing again (a crash, or a sanitizer's
# report at exit, fails the test).
set -u
"$@"
status=$?
echo "exit status ${status}"
exit "${status}"
