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
# path, and a failure leaves neither a ".update" of ours nor a half-copied one.
# Downloaded code is never unpacked before its Ed25519 signature has been
# checked against update-key.pem, the public key shipped next to this script.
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
child=""

# shellcheck disable=SC2317  # reached through the traps
cleanup() {
    if [ -n "$child" ]; then
        kill "$child" 2>/dev/null
        wait "$child" 2>/dev/null
    fi
    if [ -n "$partial" ]; then
        rm -rf "$partial"
    fi
    if [ -n "$work" ]; then
        rm -rf "$work"
    fi
}

fail() {
    printf 'fail %s\n' "$1" >&3
    exit 1
}

trap cleanup EXIT
# A signal must still run the cleanup above and leave a verdict behind.
trap 'fail "interrupted"' HUP INT TERM

# The key lies beside this script, in the bundle's resource folder.
self="${BASH_SOURCE[0]:-$0}"
case "$self" in
    */*) here="${self%/*}" ;;
    *) here="." ;;
esac
public_key="$here/update-key.pem"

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

fetch() {
    # -q first, so a user's ~/.curlrc cannot change what is fetched or where
    # it is written.
    run curl -q --fail --silent --location --max-redirs 5 \
        --proto '=http,https' --proto-redir '=http,https' \
        --connect-timeout 20 --max-time "$3" \
        --speed-limit 1024 --speed-time 60 \
        --max-filesize 2147483648 \
        --output "$2" "$1" </dev/null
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

[ -f "$public_key" ] || fail "signature didn't verify"

# --- download and check -------------------------------------------------

work="$(mktemp -d "${TMPDIR:-/tmp}/vesk-update.XXXXXX")" || {
    work=""
    fail "no room for the download"
}
image="$work/image.tar.gz"
signature="$work/image.tar.gz.sig"

fetch "$image_url" "$image" 1800 || fail "couldn't download the update"

# A missing signature, a changed image, another key or no key at all all end
# here, before a single byte of the download is unpacked.
verified=no
if fetch "$image_url.sig" "$signature" 60; then
    said="$(openssl pkeyutl -verify -pubin -inkey "$public_key" -rawin \
        -in "$image" -sigfile "$signature" 2>/dev/null </dev/null)" &&
        case "$said" in
            *"Signature Verified Successfully"*) verified=yes ;;
        esac
fi
[ "$verified" = yes ] || fail "signature didn't verify"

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
run tar -xzf "$image" -C "$unpacked" --no-same-owner 2>/dev/null </dev/null ||
    fail "couldn't unpack the update"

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
partial="$bundle.update.partial.$$"
rm -rf "$partial"
run cp -R -P -p "$new_app" "$partial" 2>/dev/null || fail "couldn't place the new app"

staged="$bundle.update"
rm -rf "$staged" 2>/dev/null
# If anything of an old one survived, mv would drop ours inside it.
if [ -e "$staged" ] || [ -L "$staged" ]; then
    fail "couldn't place the new app"
fi
mv "$partial" "$staged" 2>/dev/null || fail "couldn't place the new app"
partial=""

trap - HUP INT TERM
printf 'ready\n' >&3
exit 0
