#!/usr/bin/env bash
# Signs a Windows build's packages with a throwaway code-signing certificate
# made here, as a release with AL_SIGN_PFX does, and checks the signatures:
# the exes in the zip and in the MSI and the MSI itself verify against that
# certificate, a changed byte breaks one, and the password shows in no
# output. Settings that would ship unsigned or cannot sign stop the package
# with a message naming the setting.
#   check_signing.sh <cpack> <build dir> <version>
set -euo pipefail

cpack="$1" build="$2" version="$3"
work="$build/package-signing"
# shellcheck source=tests/package/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
fresh_folder "$work"

package() {  # output folder, generators: runs cpack with this environment
    "$cpack" --config "$build/CPackConfig.cmake" -G "$2" -B "$1" >"$1.log" 2>&1
}
verifies() {  # file: signed by the test certificate, unchanged since
    osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1
}

password="pw-$RANDOM-$RANDOM"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Attendance Link test signing" \
    -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
openssl pkcs12 -export -in "$work/cert.pem" -inkey "$work/key.pem" -out "$work/cert.pfx" -passout "pass:$password"

AL_SIGN_PFX="$work/cert.pfx" AL_SIGN_PASSWORD="$password" package "$work/signed" "ZIP;External" ||
    { cat "$work/signed.log"; fail "cpack with a signing certificate"; }
! grep -qF "$password" "$work/signed.log" || fail "the password is in cpack's output"
left="$(find "$work/signed" -name 'signing-*')"
[ -z "$left" ] || fail "the password files were left behind: $left"

mkdir -p "$work/zip" "$work/msi"
unzip -q "$work/signed/attendance-link-$version-win64.zip" -d "$work/zip"
msiextract -C "$work/msi" "$work/signed/attendance-link-$version-win64.msi" >/dev/null
for file in "$work/signed/attendance-link-$version-win64.msi" \
    "$work"/{zip,msi}/"Attendance Link"/{sync,rosterpush,facultypush}.exe; do
    verifies "$file" || fail "${file#"$work/"} does not verify: $(cat "$work/verify.log")"
done
# A byte of the code changed after signing (in the middle of sync.exe).
tampered="$work/tampered.exe"
cp "$work/zip/Attendance Link/sync.exe" "$tampered"
size="$(stat -c %s "$tampered")"
printf '\x5a' | dd of="$tampered" bs=1 seek=$((size / 2)) conv=notrunc status=none
! verifies "$tampered" || fail "a changed sync.exe still verifies"

# Without a certificate the packages are made unsigned, and say so.
package "$work/unsigned" ZIP || { cat "$work/unsigned.log"; fail "cpack without a certificate"; }
grep -q "programs not signed (no AL_SIGN_PFX)" "$work/unsigned.log" || fail "no line saying the zip is unsigned"

refused() {  # what, expected message, environment for cpack...
    local what="$1" message="$2"
    shift 2
    if env "$@" "$cpack" --config "$build/CPackConfig.cmake" -G ZIP -B "$work/refused" >"$work/refused.log" 2>&1; then
        fail "cpack succeeded with $what"
    fi
    # CMake wraps its messages at blanks.
    tr -s ' \n' '  ' <"$work/refused.log" | grep -qF "$message" || fail "with $what, cpack said: $(cat "$work/refused.log")"
    ! grep -qF "$password" "$work/refused.log" || fail "the password is in cpack's output with $what"
}
refused "a password but no certificate" "AL_SIGN_PASSWORD is set but AL_SIGN_PFX is not" \
    AL_SIGN_PASSWORD="$password"
refused "a certificate that is not there" "AL_SIGN_PFX names '$work/missing.pfx', which is no file" \
    AL_SIGN_PFX="$work/missing.pfx"
refused "a wrong password" "osslsigncode could not sign sync.exe" \
    AL_SIGN_PFX="$work/cert.pfx" AL_SIGN_PASSWORD="wrong-$password"
echo "the packages of version $version are signed when a certificate is given"
