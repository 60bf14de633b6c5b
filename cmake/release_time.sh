#!/bin/sh
# release_time.sh SECONDS COMMAND [ARG...]: runs COMMAND with
# SOURCE_DATE_EPOCH set to SECONDS, the release time, unless the builder
# set it.  The Windows build links through it, since the linker writes
# that time into each program's header.
: "${SOURCE_DATE_EPOCH:=$1}"
export SOURCE_DATE_EPOCH
shift
exec "$@"
