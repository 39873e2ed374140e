# Run with cmake -P: the Windows twin of each source path, nested folders included.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/VkzComponent.cmake")
set(cases
    "src/Console.cpp=src/win32/Console.cpp"
    "src/Process/Process.cpp=src/win32/Process/Process.cpp"
    "src/Authenticode/Deep/InputFile.cpp=src/win32/Authenticode/Deep/InputFile.cpp"
    "main.cpp=win32/main.cpp")
foreach(case IN LISTS cases)
  string(REPLACE "=" ";" parts "${case}")
  list(GET parts 0 given)
  list(GET parts 1 expected)
  vkz_win32_twin("${given}" twin)
  if(NOT twin STREQUAL expected)
    message(SEND_ERROR "${given}: twin ${twin}, expected ${expected}")
  endif()
endforeach()
