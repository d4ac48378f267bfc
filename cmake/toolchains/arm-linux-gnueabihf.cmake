# Cross build for armhf (32-bit Raspberry Pi OS) with Debian's cross compiler and the armhf
# (multiarch) development packages; scripts/package --arch armhf uses it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(PKG_CONFIG_EXECUTABLE arm-linux-gnueabihf-pkg-config)
# moc, rcc and the other Qt tools run on the build machine.
set(QT_HOST_PATH /usr)
