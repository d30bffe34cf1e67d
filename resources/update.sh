#!/bin/bash
# Stages a newer Vesk Trundle beside the running one.
#
#   update.sh IMAGE_URL BUNDLE_PATH OWN_BUILD
#
# The app reads only the last line of standard output: "ready" once the new
# bundle stands complete at "BUNDLE_PATH.update", otherwise "fail <reason>",
# where the reason is shown to the user inside "Nothing was changed (...)".
# The swap itself happens later, in a tiny script the app starts as it quits.
#
# Nothing installed is touched here: the running bundle is only read by its
# path (until "ready", when its folders are made owner-writable so that the
# swap can remove it), and a failure leaves neither a ".update" of ours nor a
# half-copied one.
#
# The signature file (the image address with ".sig" appended) is fetched
# first: it holds a manifest of the image's exact size and SHA-512 digest,
# signed with Ed25519 and checked against update-key.pem, the public key
# shipped next to this script, by verify-release.js under the bundle's own
# node. The image is then taken up to that size and no further, whatever the
# server says, and its digest is checked as it arrives. Downloaded code is
# never unpacked before it has matched the signed manifest.
#
# Runs under the bash 3.2 that macOS ships as well as a current bash, so it
# keeps to plain POSIX tools and to bash features old enough for both.

set -u
umask 022
export LC_ALL=C
PATH="${PATH:+$PATH:}/usr/bin:/bin:/usr/sbin:/sbin"

# Only our verdict may reach the app, so every tool's chatter goes to the
# null device and the verdict is written to the saved descriptor 3.
exec 3>&1 1>/dev/null

APP_NAME="Vesk Trundle.app"

image_url="${1-}"
bundle="${2-}"
own_build="${3-}"

work=""
partial=""
children=""

# An image may hold folders without write permission for their owner. As
# an ordinary user nothing in them can then be removed, so every copy we
# make or clean up gets owner-writable folders first. find visits a folder
# before reading it, so even one that cannot be read or entered is opened
# up before find goes in.
make_removable() {
    if [ -d "$1" ] && [ ! -L "$1" ]; then
        find "$1" -type d ! -perm -0700 -exec chmod u+rwx {} \; 2>/dev/null
    fi
}

remove() {
    make_removable "$1"
    rm -rf "$1" 2>/dev/null
}

# shellcheck disable=SC2317  # reached through the traps
cleanup() {
    local pid
    for pid in $children; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    if [ -n "$partial" ]; then
        remove "$partial"
    fi
    if [ -n "$work" ]; then
        remove "$work"
    fi
}

fail() {
    printf 'fail %s\n' "$1" >&3
    exit 1
}

trap cleanup EXIT
# A signal must still run the cleanup above and leave a verdict behind.
trap 'fail "interrupted"' HUP INT TERM

# The key, the verifier and node lie beside this script, in the bundle's
# resource folder.
self="${BASH_SOURCE[0]:-$0}"
case "$self" in
    */*) here="${self%/*}" ;;
    *) here="." ;;
esac
public_key="$here/update-key.pem"
verifier="$here/verify-release.js"
node="$here/node"
# The user's settings for Node, OpenSSL and the dynamic linker have no place
# in our Node: they could load code into the verifier, change what it trusts,
# or stop it starting at all. The app keeps the same ones from its server
# (server/ServerEnvironment.cpp). Only Node goes without them: curl keeps a
# user's certificates. env execs Node, so its pid is the checker's own.
our_node=(/usr/bin/env)
for name in $(compgen -e); do
    case "$name" in
        NODE_*|OPENSSL_*|DYLD_*|LD_PRELOAD|LD_LIBRARY_PATH|LD_AUDIT|SSL_CERT_FILE|SSL_CERT_DIR)
            our_node+=(-u "$name") ;;
    esac
done
our_node+=("$node")

# Runs the long steps in the background: bash defers a trapped signal until
# a foreground command ends, but "wait" returns at once, so an interrupted
# update stops now instead of after a download's time-out.
run() {
    local rc
    "$@" &
    child=$!
    wait "$child"
    rc=$?
    child=""
    return "$rc"
}

# Strips leading zeros so that bash does not read the number as octal.
decimal() {
    local d="$1" sign=""
    case "$d" in
        -*) sign="-"; d="${d#-}" ;;
    esac
    d="${d#"${d%%[!0]*}"}"
    if [ -z "$d" ]; then
        printf '0'
    else
        printf '%s%s' "$sign" "$d"
    fi
}

# The build number the new app will compute for itself from its version:
# under 13 characters it is 0; otherwise the first 13 with every "-"
# dropped, read as leading decimal digits after optional blanks and "+".
# Judging by the same rule as the app keeps the two from disagreeing, which
# would otherwise offer the same update again and again.
build_of_version() {
    local v="$1" head
    if [ "${#v}" -lt 13 ]; then
        printf '0'
        return
    fi
    head="${v:0:13}"
    head="${head//-/}"
    head="${head#"${head%%[![:space:]]*}"}"
    head="${head#+}"
    head="${head%%[!0-9]*}"
    decimal "$head"
}

# CFBundleVersion from an XML property list, with nothing but bash: the
# string that follows the first <key>CFBundleVersion</key>, blanks and line
# breaks allowed in between. Fails when there is no such entry.
bundle_version() {
    local plist rest
    plist="$(cat "$1" 2>/dev/null)" || return 1
    case "$plist" in
        *"<key>CFBundleVersion</key>"*) ;;
        *) return 1 ;;
    esac
    rest="${plist#*"<key>CFBundleVersion</key>"}"
    rest="${rest#"${rest%%[![:space:]]*}"}"
    case "$rest" in
        "<string>"*"</string>"*) ;;
        *) return 1 ;;
    esac
    rest="${rest#"<string>"}"
    printf '%s' "${rest%%"</string>"*}"
}

# fetch URL MAX_TIME OUT CHECKER...
# Streams URL through CHECKER, whose standard output goes to OUT. curl
# writes into a pipe that only the checker reads, so the checker alone
# decides how many bytes are taken: a server's declared length (or its
# lack) counts for nothing. Sets "fetched" to curl's status and "checked"
# to the checker's.
fetch() {
    local url="$1" max_time="$2" out="$3" pipe="$work/stream" curl_pid check_pid
    shift 3
    rm -f "$pipe"
    mkfifo "$pipe" 2>/dev/null || return 1
    # -q first, so a user's ~/.curlrc cannot change what is fetched or where
    # it is written; --globoff, so brackets and braces in an address are
    # taken as they stand rather than as a list of addresses.
    curl -q --fail --silent --globoff --location --max-redirs 5 \
        --proto '=http,https' --proto-redir '=http,https' \
        --connect-timeout 20 --max-time "$max_time" \
        --speed-limit 1024 --speed-time 60 \
        --output - "$url" </dev/null >"$pipe" &
    curl_pid=$!
    "$@" <"$pipe" >"$out" &
    check_pid=$!
    children="$curl_pid $check_pid"
    wait "$check_pid"
    checked=$?
    # The checker has read all it will; whatever the server still sends
    # is not wanted.
    kill "$curl_pid" 2>/dev/null
    wait "$curl_pid"
    fetched=$?
    children=""
    return 0
}

# Whether curl failed on its own, rather than at our hands: stopped because
# the checker had read all it would (a write error, 23) or ended by us.
download_failed() {
    case "$fetched" in
        0 | 23 | 143) return 1 ;;
    esac
    return 0
}

# --- arguments ----------------------------------------------------------

case "$image_url" in
    http://?* | https://?*) ;;
    *) fail "bad download address" ;;
esac

case "$bundle" in
    "" | */ | *"
"*) fail "bad app location" ;;
esac
if [ ! -d "$bundle" ] || [ -L "$bundle" ]; then
    fail "app not found where it runs"
fi

case "$own_build" in
    "" | - | *[!0-9-]* | ?*-*) fail "bad build number" ;;
esac
own_build="$(decimal "$own_build")"
# 18 digits always fit the shell's 64-bit arithmetic; builds have 12.
own_digits="${own_build#-}"
[ "${#own_digits}" -le 18 ] || fail "bad build number"

if [ ! -f "$public_key" ] || [ ! -f "$verifier" ] || [ ! -x "$node" ]; then
    fail "signature didn't verify"
fi

# --- download and check -------------------------------------------------

work="$(mktemp -d "${TMPDIR:-/tmp}/vesk-update.XXXXXX")" || {
    work=""
    fail "no room for the download"
}
image="$work/image.tar.gz"
manifest="$work/manifest"

# The signed manifest first: a changed manifest, another key or no key at
# all end here, before the image is even asked for.
fetch "$image_url.sig" 60 "$manifest" "${our_node[@]}" "$verifier" manifest "$public_key" ||
    fail "no room for the download"
if [ "$checked" -ne 0 ]; then
    download_failed && fail "couldn't download the update"
    fail "signature didn't verify"
fi
size=""
digest=""
read -r size digest <"$manifest"
case "$size" in
    "" | *[!0-9]*) fail "signature didn't verify" ;;
esac

# The image, cut at the signed size and checked against the signed digest
# as it arrives. Only an image cut short by a failed download is a download
# failure; every other mismatch is the image not being the one signed.
fetch "$image_url" 1800 /dev/null "${our_node[@]}" "$verifier" image "$size" "$digest" "$image" ||
    fail "no room for the download"
if [ "$checked" -ne 0 ]; then
    if [ "$checked" -eq 3 ] && download_failed; then
        fail "couldn't download the update"
    fi
    fail "signature didn't verify"
fi

# --- unpack -------------------------------------------------------------

# The image may hold the app and nothing else. Names are checked before
# extraction and the result after it, so no path can lead out of the
# unpack folder and no device, pipe or stray top-level entry gets through.
listing="$work/listing"
tar -tzf "$image" >"$listing" 2>/dev/null </dev/null ||
    fail "couldn't unpack the update"
has_app=no
stray=no
while IFS= read -r name || [ -n "$name" ]; do
    case "$name" in
        "$APP_NAME" | "$APP_NAME/"*) has_app=yes ;;
        *) stray=yes ;;
    esac
    case "/$name/" in
        */../*) stray=yes ;;
    esac
done <"$listing"
[ "$has_app" = yes ] || fail "no $APP_NAME in the update"
[ "$stray" = no ] || fail "unexpected files in the update"

unpacked="$work/unpacked"
mkdir "$unpacked" || fail "no room for the download"
run tar -xzf "$image" -C "$unpacked" --no-same-owner 2>/dev/null </dev/null
unpacked_ok=$?
# Before anything else may fail: the checks below must see every folder,
# the copy must read them and the clean-up must remove them.
make_removable "$unpacked"
[ "$unpacked_ok" -eq 0 ] || fail "couldn't unpack the update"

new_app="$unpacked/$APP_NAME"
if [ ! -d "$new_app" ] || [ -L "$new_app" ]; then
    fail "no $APP_NAME in the update"
fi
for entry in "$unpacked"/* "$unpacked"/.[!.]* "$unpacked"/..?*; do
    if [ -e "$entry" ] || [ -L "$entry" ]; then
        [ "$entry" = "$new_app" ] || fail "unexpected files in the update"
    fi
done
odd="$(find "$new_app" ! -type f ! -type d ! -type l 2>/dev/null | head -n 1)"
[ -z "$odd" ] || fail "unexpected files in the update"
# Privilege bits have no business in an app bundle.
chmod -R ug-s "$new_app" 2>/dev/null

# --- compare builds -----------------------------------------------------

new_version="$(bundle_version "$new_app/Contents/Info.plist")" ||
    fail "the new app has no version"
new_build="$(build_of_version "$new_version")"
if [ "$new_build" -le "$own_build" ]; then
    fail "not newer yet"
fi

# --- stage --------------------------------------------------------------

# Copy under a private name in the bundle's own folder, then rename: the
# rename is atomic within one folder, so ".update" is either complete or
# absent, whatever stops us half-way through the copy.
# The swap renames the running bundle to ".old" after removing any such
# leftover; one it cannot remove would take the bundle inside it instead.
# Since the copy below keeps the owner-writable folders made above, a new
# leftover cannot arise from our own copies; this clears older ones.
set_aside="$bundle.old"
remove "$set_aside"
if [ -e "$set_aside" ] || [ -L "$set_aside" ]; then
    fail "couldn't place the new app"
fi

partial="$bundle.update.partial.$$"
remove "$partial"
run cp -R -P -p "$new_app" "$partial" 2>/dev/null || fail "couldn't place the new app"

staged="$bundle.update"
remove "$staged"
# If anything of an old one survived, mv would drop ours inside it.
if [ -e "$staged" ] || [ -L "$staged" ]; then
    fail "couldn't place the new app"
fi
mv "$partial" "$staged" 2>/dev/null || fail "couldn't place the new app"
partial=""

# The swap will set the running bundle aside and remove it: give it
# owner-writable folders too, so that nothing of it is left behind.
make_removable "$bundle"

trap - HUP INT TERM
printf 'ready\n' >&3
exit 0
