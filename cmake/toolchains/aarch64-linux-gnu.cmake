# Cross build for arm64 with Debian's cross compiler and the arm64 (multiarch) development
# packages; scripts/package --arch arm64 uses it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config)
# moc, rcc and the other Qt tools run on the build machine.
set(QT_HOST_PATH /usr)
