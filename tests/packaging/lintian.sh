#!/bin/sh
# Debian's own checker over the package in $1, as a distributor would run it:
# errors and warnings fail.
#
# One exception: lintian from Debian 13 on runs appstreamcli over the metainfo,
# which then warns that it names no homepage (the project publishes none).
# packaging_installed_metainfo validates that file strictly and accepts that
# finding by name, failing on any other, so lintian's summary of the same run
# is left out where this lintian knows the tag; older ones reject the name.
set -- "$1"/kav-rezidavez_*.deb
. "$(dirname "$0")/../shared/skip.sh"
[ -e "$1" ] || skip "no package was made"
appstream_tag=appstream-metadata-validation-failed
if lintian-explain-tags "$appstream_tag" >/dev/null 2>&1; then
    set -- --suppress-tags "$appstream_tag" "$@"
fi
exec lintian --fail-on error,warning --display-info "$@"
