# The native libraries of the jars for this build's platform, and their
# install rules: the bridge (built at the top), the simulator's controls
# behind quillaxon.sim.SimulatedCameras, and the viewer's JPEG compression.
# Included by java/CMakeLists.txt and, for another platform, by a cross
# build, which makes only these. Their stripped copies land under
# natives/{bridge,simulator}/quillaxon/natives/${KU_NATIVE_PLATFORM}/ of
# KU_NATIVES_ROOT (target ku_natives), whence the host's jars take them.
set(KU_NATIVES_ROOT "${CMAKE_BINARY_DIR}/java/natives")
set(KU_NATIVES_DIR "${KU_NATIVES_ROOT}/bridge/quillaxon/natives/${KU_NATIVE_PLATFORM}")
set(KU_SIM_NATIVES_DIR "${KU_NATIVES_ROOT}/simulator/quillaxon/natives/${KU_NATIVE_PLATFORM}/simulator")

add_custom_command(OUTPUT "${KU_NATIVES_DIR}/libKuJNI.so"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${KU_NATIVES_DIR}"
  COMMAND "${CMAKE_STRIP}" --strip-unneeded -o "${KU_NATIVES_DIR}/libKuJNI.so" "$<TARGET_FILE:KuJNI>"
  DEPENDS KuJNI VERBATIM)
set(KU_NATIVE_FILES "${KU_NATIVES_DIR}/libKuJNI.so")

# libKuSimCameras.so: the simulator controls behind quillaxon.sim.SimulatedCameras.
if(KU_WITH_SIMULATOR)
  add_library(KuSimCameras SHARED "${CMAKE_CURRENT_LIST_DIR}/sim/simulated_cameras_jni.cpp")
  target_include_directories(KuSimCameras PRIVATE ${JNI_INCLUDE_DIRS})
  target_link_libraries(KuSimCameras PRIVATE KuAPI)
  set_target_properties(KuSimCameras PROPERTIES CXX_VISIBILITY_PRESET hidden BUILD_RPATH "\$ORIGIN"
                                                BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "\$ORIGIN")
  target_link_options(KuSimCameras PRIVATE -Wl,--no-undefined -Wl,-z,now -Wl,--disable-new-dtags)
  add_custom_command(OUTPUT "${KU_SIM_NATIVES_DIR}/libKuAPI.so" "${KU_SIM_NATIVES_DIR}/libKuSimCameras.so"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${KU_SIM_NATIVES_DIR}"
    COMMAND "${CMAKE_STRIP}" --strip-unneeded -o "${KU_SIM_NATIVES_DIR}/libKuAPI.so" "$<TARGET_FILE:KuAPI>"
    COMMAND "${CMAKE_STRIP}" --strip-unneeded -o "${KU_SIM_NATIVES_DIR}/libKuSimCameras.so"
            "$<TARGET_FILE:KuSimCameras>"
    DEPENDS KuAPI KuSimCameras VERBATIM)
  list(APPEND KU_NATIVE_FILES "${KU_SIM_NATIVES_DIR}/libKuAPI.so" "${KU_SIM_NATIVES_DIR}/libKuSimCameras.so")
endif()
add_custom_target(ku_natives ALL DEPENDS ${KU_NATIVE_FILES})

# libKuJpeg.so: the viewer's JPEG compression (Debian's libturbojpeg) and
# halving; without libturbojpeg the viewer uses the JDK's JPEG writer.
find_path(KU_TURBOJPEG_INCLUDE_DIR turbojpeg.h)
find_library(KU_TURBOJPEG_LIBRARY turbojpeg)
if(KU_TURBOJPEG_INCLUDE_DIR AND KU_TURBOJPEG_LIBRARY)
  add_library(KuJpeg SHARED "${CMAKE_CURRENT_LIST_DIR}/jpeg/ku_jpeg_jni.cpp")
  target_include_directories(KuJpeg PRIVATE ${JNI_INCLUDE_DIRS} ${KU_TURBOJPEG_INCLUDE_DIR})
  target_link_libraries(KuJpeg PRIVATE ${KU_TURBOJPEG_LIBRARY})
  target_compile_options(KuJpeg PRIVATE -O3)
  set_target_properties(KuJpeg PROPERTIES CXX_VISIBILITY_PRESET hidden BUILD_RPATH "\$ORIGIN"
                                          BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "\$ORIGIN")
  # --no-as-needed: the C library stays a dependency although only libturbojpeg's calls are made.
  target_link_options(KuJpeg PRIVATE -Wl,--no-undefined -Wl,-z,now -Wl,--disable-new-dtags -Wl,--no-as-needed)
  install(TARGETS KuJpeg LIBRARY DESTINATION lib/ku/jni COMPONENT bridge)
else()
  message(STATUS "libturbojpeg not found: the viewer uses the JDK's JPEG writer (install libturbojpeg0-dev)")
endif()

install(TARGETS KuJNI LIBRARY DESTINATION lib/ku/jni COMPONENT bridge)
if(KU_WITH_SIMULATOR)
  install(TARGETS KuAPI KuSimCameras LIBRARY DESTINATION lib/ku/simulator COMPONENT simulator)
else()
  install(FILES "${KU_OUTPUT_DIR}/libKuAPI.so" DESTINATION lib/ku/jni COMPONENT bridge)
endif()
