# Natives for 64-bit ARM Linux, built from the same sources by a cross build
# of this project (toolchain cmake/linux-aarch64.cmake) in
# ${CMAKE_BINARY_DIR}/linux-aarch64, so that ku.jar and ku-simulator.jar carry
# quillaxon/natives/linux-aarch64/ beside this platform's folder. Its tests
# (the conversion and the simulator's demosaic, no JVM) join this build's
# CTest run under qemu-aarch64-static. Without the cross tools (`make arm64`
# installs them as root) the jars carry this platform only, and one line
# says so. Sets KU_OTHER_NATIVES_ROOTS, _FILES and _TARGETS for java/.
option(KU_BUILD_AARCH64 "Also build the natives for linux-aarch64 when the cross tools are installed" ON)
set(KU_OTHER_NATIVES_ROOTS "")
set(KU_OTHER_NATIVES_FILES "")
set(KU_OTHER_NATIVES_TARGETS "")
# The platforms of the jars in words (the Maven descriptions).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(KU_JAR_PLATFORMS "Linux x86-64")
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(KU_JAR_PLATFORMS "Linux aarch64")
else()
  set(KU_JAR_PLATFORMS "Linux ${CMAKE_SYSTEM_PROCESSOR}")
endif()

set(_arm64_missing "")
if(NOT KU_BUILD_AARCH64)
  set(_arm64_missing "KU_BUILD_AARCH64 is off")
elseif(KU_SANITIZE)
  set(_arm64_missing "not in a sanitizer build")
elseif(NOT KU_WITH_SIMULATOR)
  set(_arm64_missing "a camera library of this platform was given")
elseif(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(_arm64_missing "built on ${CMAKE_SYSTEM_PROCESSOR}, not x86_64")
else()
  find_program(KU_AARCH64_CXX aarch64-linux-gnu-g++)
  find_program(KU_AARCH64_STRIP aarch64-linux-gnu-strip)
  if(NOT KU_AARCH64_CXX OR NOT KU_AARCH64_STRIP)
    string(APPEND _arm64_missing " g++-aarch64-linux-gnu")
  endif()
  if(NOT EXISTS /usr/lib/jvm/java-17-openjdk-arm64/include/jni.h)
    string(APPEND _arm64_missing " openjdk-17-jdk-headless:arm64")
  endif()
  if(NOT EXISTS /usr/lib/aarch64-linux-gnu/libpng.so)
    string(APPEND _arm64_missing " libpng-dev:arm64")
  endif()
  if(_arm64_missing)
    set(_arm64_missing "missing Debian packages:${_arm64_missing}")
  endif()
endif()

if(_arm64_missing)
  message(STATUS "linux-aarch64 natives not built (${_arm64_missing}): the jars carry ${KU_NATIVE_PLATFORM} only; `make arm64` installs the cross tools")
  return()
endif()

# The tests need GoogleTest for arm64 and the emulator.
# (BUILD_TESTING comes from include(CTest) later, ON unless the user says otherwise.)
set(_arm64_testing OFF)
if(NOT DEFINED BUILD_TESTING OR BUILD_TESTING)
  find_program(KU_QEMU_AARCH64 qemu-aarch64-static)
  if(KU_QEMU_AARCH64 AND EXISTS /usr/lib/aarch64-linux-gnu/libgtest.a)
    set(_arm64_testing ON)
  else()
    message(STATUS "linux-aarch64 tests not run (needs qemu-user-static and libgtest-dev:arm64)")
  endif()
endif()

include(ExternalProject)
set(_arm64_dir "${CMAKE_BINARY_DIR}/linux-aarch64")
set(_arm64_natives "${_arm64_dir}/java/natives")
set(KU_OTHER_NATIVES_FILES
    "${_arm64_natives}/bridge/quillaxon/natives/linux-aarch64/libKuJNI.so"
    "${_arm64_natives}/simulator/quillaxon/natives/linux-aarch64/simulator/libKuAPI.so"
    "${_arm64_natives}/simulator/quillaxon/natives/linux-aarch64/simulator/libKuSimCameras.so")
ExternalProject_Add(ku_natives_linux_aarch64
  SOURCE_DIR "${CMAKE_SOURCE_DIR}"
  BINARY_DIR "${_arm64_dir}"
  CMAKE_ARGS "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/linux-aarch64.cmake"
             "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}" "-DBUILD_TESTING=${_arm64_testing}"
             "-DKU_HOST_BUILD_DIR=${CMAKE_BINARY_DIR}"
  INSTALL_COMMAND ""
  # The sources are this project's own: the cross build runs every time
  # and rebuilds what changed.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${KU_OTHER_NATIVES_FILES}
  USES_TERMINAL_CONFIGURE OFF USES_TERMINAL_BUILD OFF)
set(KU_OTHER_NATIVES_ROOTS "${_arm64_natives}")
set(KU_OTHER_NATIVES_TARGETS ku_natives_linux_aarch64)
set(KU_JAR_PLATFORMS "Linux x86-64 and aarch64")
message(STATUS "linux-aarch64 natives: cross build in ${_arm64_dir}")

# The arm64 VM under the emulator streams from the jars (tests/linux-aarch64).
set(KU_AARCH64_JAVA /usr/lib/jvm/java-17-openjdk-arm64/bin/java)
set(KU_AARCH64_EMULATED_VM OFF)
if(_arm64_testing AND EXISTS "${KU_AARCH64_JAVA}")
  set(KU_AARCH64_EMULATED_VM ON)
elseif(_arm64_testing)
  message(STATUS "linux-aarch64 VM test not run (needs openjdk-17-jre-headless:arm64)")
endif()

# CTest runs the cross build's tests (under the emulator) with this build's.
if(_arm64_testing)
  file(WRITE "${CMAKE_BINARY_DIR}/linux-aarch64-tests.cmake"
       "if(EXISTS \"${_arm64_dir}/CTestTestfile.cmake\")\n  subdirs(\"${_arm64_dir}\")\nendif()\n")
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY TEST_INCLUDE_FILES
               "${CMAKE_BINARY_DIR}/linux-aarch64-tests.cmake")
endif()
