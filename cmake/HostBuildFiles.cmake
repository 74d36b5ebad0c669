# A cross build's Debian packages: the natives are its own, the files that
# are the same on every platform (ku.jar with every platform's natives, the
# launcher, the man page, the bash completion, ku-opencv.jar) come from the
# host build in KU_HOST_BUILD_DIR, which makes them before `make package`
# packs this build.
set(_host "${KU_HOST_BUILD_DIR}")
install(PROGRAMS "${_host}/java/installed/ku" DESTINATION bin COMPONENT bridge)
install(FILES "${_host}/lib/ku.jar" DESTINATION share/java RENAME ku-${PROJECT_VERSION}.jar COMPONENT bridge)
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/java/installed")
file(CREATE_LINK ku-${PROJECT_VERSION}.jar "${CMAKE_BINARY_DIR}/java/installed/ku.jar" SYMBOLIC)
install(FILES "${CMAKE_BINARY_DIR}/java/installed/ku.jar" DESTINATION share/java COMPONENT bridge)
install(FILES "${_host}/java/ku.bash" DESTINATION share/bash-completion/completions RENAME ku COMPONENT bridge)
install(FILES "${_host}/java/ku.1.gz" DESTINATION share/man/man1 OPTIONAL COMPONENT bridge)
# ku-opencv.jar where the host build makes it (OpenCV's Java binding installed).
file(GLOB _opencv_jars /usr/share/java/opencv4/opencv-*.jar /usr/share/java/opencv-*.jar)
if(_opencv_jars)
  install(FILES "${_host}/lib/ku-opencv.jar" DESTINATION share/java RENAME ku-opencv-${PROJECT_VERSION}.jar
          COMPONENT bridge)
  file(CREATE_LINK ku-opencv-${PROJECT_VERSION}.jar "${CMAKE_BINARY_DIR}/java/installed/ku-opencv.jar" SYMBOLIC)
  install(FILES "${CMAKE_BINARY_DIR}/java/installed/ku-opencv.jar" DESTINATION share/java COMPONENT bridge)
endif()
