#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, run and test Velarion.
# Safe to run again: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git clang-format
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-tools-dev libqt6svg6 qt6-qpa-plugins qt6-image-formats-plugins
  libgl-dev libxkbcommon-dev
  libpoppler-qt6-dev poppler-utils libqpdf-dev qpdf
  libcurl4-openssl-dev libarchive-dev libzip-dev libpugixml-dev libssl-dev
  libphonenumber-dev libprotobuf-dev libicu-dev libboost-dev
  libeigen3-dev libmsgpack-cxx-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  tesseract-ocr tesseract-ocr-ita tesseract-ocr-eng tesseract-ocr-deu tesseract-ocr-fra tesseract-ocr-spa
  fonts-dejavu-core fonts-inter fonts-jetbrains-mono fonts-noto-mono
  xvfb xauth xdotool
  python3 python3-cryptography python3-stdnum zip unzip
  python3-reportlab python3-cairo ghostscript groff enscript libreoffice-writer-nogui wkhtmltopdf texlive-latex-base
  clang-16 libclang-rt-16-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
