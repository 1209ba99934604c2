#!/usr/bin/env bash
# Installs Eigen's headers (Debian libeigen3-dev) when they are missing; the
# configure step calls it.  It needs apt-get and root, as .ci/run does for
# its tools; it exits with 1 when it cannot install.
set -euo pipefail
if [ -f /usr/share/eigen3/cmake/Eigen3Config.cmake ]; then exit 0; fi
if ! command -v apt-get >/dev/null || [ "$(id -u)" != 0 ]; then
  echo "install_eigen.sh: Eigen 3 is missing; install libeigen3-dev (needs root and apt-get)"
  exit 1
fi
apt-get update
apt-get install -y libeigen3-dev
