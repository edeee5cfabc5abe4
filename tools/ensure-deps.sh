#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
set -u
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for p in g++-multilib cmake ninja-build python3 python3-pil python3-numpy python3-msgpack mtools dosfstools \
         exfatprogs googletest openssl giflib-tools libjpeg-turbo-progs imagemagick; do
  have_pkg "$p" || need+=("$p")
done
i386=()
for p in libmbedtls-dev:i386 zlib1g-dev:i386 libgif-dev:i386 libjpeg62-turbo-dev:i386; do
  have_pkg "$p" || i386+=("$p")
done
[ ${#need[@]} -eq 0 ] && [ ${#i386[@]} -eq 0 ] && exit 0
echo "Installing missing packages: ${need[*]} ${i386[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "Please install as root: apt-get install ${need[*]} ${i386[*]} (after 'dpkg --add-architecture i386' for the :i386 ones)" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#i386[@]} -ne 0 ] && ! dpkg --print-foreign-architectures | grep -q i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq || true
if ! $SUDO apt-get install -y -qq "${need[@]}" "${i386[@]}"; then
  echo "Could not install: ${need[*]} ${i386[*]}. Install them with apt-get and try again." >&2
  exit 1
fi
