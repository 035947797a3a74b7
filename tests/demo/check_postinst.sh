#!/bin/sh
# Runs the package's postinst with the user tools replaced by stubs that note
# their arguments: a first install makes the service user in group dialout,
# a later one finds the user and only makes sure of the group.
# Run as: check_postinst.sh <postinst>
set -eu
postinst=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in useradd usermod systemctl; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$tool" "$work" > "$work/bin/$tool"
done
# getent knows the group dialout, and the user once the file says so.
cat > "$work/bin/getent" <<STUB
#!/bin/sh
[ "\$1 \$2" = "group dialout" ] && exit 0
[ "\$1 \$2" = "passwd celloblip" ] && [ -e "$work/user" ] && exit 0
exit 2
STUB
chmod +x "$work/bin/"*

fail() { echo "postinst: $*"; cat "$work/calls" 2>/dev/null; exit 1; }

PATH="$work/bin:$PATH" sh "$postinst" configure
grep -q '^useradd --system --user-group --home-dir /var/lib/celloblip .* celloblip$' "$work/calls" \
    || fail "the first install made no system user celloblip"
grep -q '^usermod --append --groups dialout celloblip$' "$work/calls" \
    || fail "the user was not put in group dialout"

: > "$work/calls"
touch "$work/user"
PATH="$work/bin:$PATH" sh "$postinst" configure
grep -q '^useradd' "$work/calls" && fail "an upgrade made the user again"
grep -q '^usermod --append --groups dialout celloblip$' "$work/calls" \
    || fail "an upgrade did not make sure of group dialout"

# Other calls (abort-upgrade and the like) touch nothing.
: > "$work/calls"
PATH="$work/bin:$PATH" sh "$postinst" abort-upgrade
[ -s "$work/calls" ] && fail "abort-upgrade ran tools"
echo "postinst: ok"
