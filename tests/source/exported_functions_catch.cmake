# Every exported function of the camera libraries and of the simulator's JNI library is a
# function try block ending in the file's catch macro, so that no C++
# exception reaches a caller written in C or a Java VM (which would abort).
# Run as: cmake -DROOT=<source folder> -P exported_functions_catch.cmake
file(GLOB sources "${ROOT}/simulator/*.cpp" "${ROOT}/aravis/*.cpp" "${ROOT}/java/sim/*.cpp")
set(unguarded "")
foreach(source ${sources})
  file(READ "${source}" text)
  # A definition's head: the export word up to the brace that opens its body.
  string(REGEX MATCHALL "(KUSIM_EXPORT|KUARV_EXPORT|JNIEXPORT) [^;{}]*\\)[ \n]*(try )?{" heads "${text}")
  foreach(head ${heads})
    if(NOT head MATCHES "\\) try {$")
      string(REGEX MATCH "[A-Za-z_0-9]+\\(" name "${head}")
      list(APPEND unguarded "${source}: ${name}")
    endif()
  endforeach()
endforeach()
if(unguarded)
  list(JOIN unguarded "\n  " lines)
  message(FATAL_ERROR "exported functions without a catch-all:\n  ${lines}")
endif()
