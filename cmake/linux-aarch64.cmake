# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) and the arm64 libraries installed beside the host's
# by multiarch (libpng-dev:arm64, libgtest-dev:arm64, and
# openjdk-17-jdk-headless:arm64 for the JNI headers). Programs that the build
# runs (test discovery, tests) run under qemu-aarch64-static where it is
# installed. `make arm64` installs all of it as root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Libraries and package files of the arm64 multiarch folders only.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# The JNI headers of the arm64 JDK.
if(NOT JAVA_HOME)
  set(JAVA_HOME /usr/lib/jvm/java-17-openjdk-arm64)
endif()

find_program(KU_QEMU_AARCH64 qemu-aarch64-static)
if(KU_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KU_QEMU_AARCH64}")
endif()
