#!/bin/sh
# Runs the package's postinst and postrm with the user tools and
# init-system-helpers replaced by stubs that note their arguments: a first
# install makes the service user in group dialout and enables nothing, an
# upgrade finds the user, makes sure of the group and keeps an enabled unit
# enabled; a removal masks the unit, a purge forgets it.
# Run as: check_postinst.sh <postinst> <postrm>
set -eu
postinst=$1
postrm=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in useradd usermod systemctl deb-systemd-invoke; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$tool" "$work" > "$work/bin/$tool"
done
# getent knows the group dialout, and the user once the file says so.
cat > "$work/bin/getent" <<STUB
#!/bin/sh
[ "\$1 \$2" = "group dialout" ] && exit 0
[ "\$1 \$2" = "passwd celloblip" ] && [ -e "$work/user" ] && exit 0
exit 2
STUB
# deb-systemd-helper: the unit was installed before, or enabled, once the
# file of that name says so.
cat > "$work/bin/deb-systemd-helper" <<STUB
#!/bin/sh
echo "deb-systemd-helper \$*" >> "$work/calls"
[ "\$1" = --quiet ] && shift
case "\$1" in
    debian-installed) [ -e "$work/installed" ] ;;
    was-enabled) [ -e "$work/enabled" ] ;;
esac
STUB
chmod +x "$work/bin/"*

fail() { echo "maintainer scripts: $*"; cat "$work/calls" 2>/dev/null; exit 1; }
run() { : > "$work/calls"; PATH="$work/bin:$PATH" sh "$@"; }

run "$postinst" configure
grep -q '^useradd --system --user-group --home-dir /var/lib/celloblip .* celloblip$' "$work/calls" \
    || fail "the first install made no system user celloblip"
grep -q '^usermod --append --groups dialout celloblip$' "$work/calls" \
    || fail "the user was not put in group dialout"
grep -q '^deb-systemd-helper update-state celloblip.service$' "$work/calls" \
    || fail "the unit's state was not noted"
grep -Eq ' enable | start ' "$work/calls" && fail "a first install enabled or started the unit"

touch "$work/user" "$work/installed" "$work/enabled"
run "$postinst" configure 0.1.0.0
grep -q '^useradd' "$work/calls" && fail "an upgrade made the user again"
grep -q '^usermod --append --groups dialout celloblip$' "$work/calls" \
    || fail "an upgrade did not make sure of group dialout"
grep -q '^deb-systemd-helper enable celloblip.service$' "$work/calls" \
    || fail "an upgrade did not keep the enabled unit enabled"

# Other calls (abort-upgrade and the like) leave the user alone.
run "$postinst" abort-upgrade
grep -Eq '^(useradd|usermod)' "$work/calls" && fail "abort-upgrade changed the user"

# postrm calls deb-systemd-helper only where the system has it (at a purge
# it may be gone); the stub stands in for it here.
if [ -x /usr/bin/deb-systemd-helper ]; then
    run "$postrm" remove
    grep -q '^deb-systemd-helper mask celloblip.service$' "$work/calls" \
        || fail "a removal did not mask the unit"
    run "$postrm" purge
    grep -q '^deb-systemd-helper purge celloblip.service$' "$work/calls" \
        || fail "a purge did not forget the unit"
fi
echo "maintainer scripts: ok"
