# Shared build helpers: warnings, test registration, folder discovery.

# Warnings apply to our own code only (third-party targets are not touched). They stop the build
# only where asked (the presets and CI ask): a packager's or user's build with another compiler or
# optimisation level is not broken by a warning that compiler alone reports.
option(ZARNET_WERROR "Treat warnings in the project's own code as errors" OFF)
set(ZARNET_WARNING_FLAGS -Wall -Wextra)
if(ZARNET_WERROR)
  list(APPEND ZARNET_WARNING_FLAGS -Werror)
endif()
function(zarnet_warnings target)
  target_compile_options(${target} PRIVATE ${ZARNET_WARNING_FLAGS})
endfunction()

# A compiler cache, used when one is installed and never required (ZARNET_CCACHE=OFF turns it off).
option(ZARNET_CCACHE "Compile through ccache when it is installed" ON)
if(ZARNET_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(ZARNET_CCACHE_PROGRAM ccache)
  if(ZARNET_CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${ZARNET_CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${ZARNET_CCACHE_PROGRAM})
  endif()
endif()

# Adds a folder when it carries a CMakeLists.txt, so modules can land one at a time.
function(zarnet_add_optional_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# Adds every immediate child folder of the current source folder that carries a CMakeLists.txt.
function(zarnet_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# GoogleTest: Debian's packages on Linux; built from Debian's sources for the Windows build.
if(WIN32)
  if(NOT TARGET gtest)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
  endif()
  set(ZARNET_GTEST_LIBS gtest gmock)
  set(ZARNET_GTEST_MAIN gtest_main)
else()
  find_package(GTest REQUIRED)
  set(ZARNET_GTEST_LIBS GTest::gtest GTest::gmock)
  set(ZARNET_GTEST_MAIN GTest::gtest_main)
endif()

# zarnet_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [LINUX_ONLY] [OWN_MAIN])
# One CTest entry per executable. Under the mingw preset CTest runs it through Wine
# (CMAKE_CROSSCOMPILING_EMULATOR). Every test carries the label "unit" unless told otherwise.
function(zarnet_add_test)
  cmake_parse_arguments(T "LINUX_ONLY;OWN_MAIN" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_LINUX_ONLY AND WIN32)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  zarnet_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ${ZARNET_GTEST_LIBS} ZarnetWhiteBox)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${T_NAME} PRIVATE ZarnetTestMain)
  endif()
  if(WIN32)
    target_link_options(${T_NAME} PRIVATE -static)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()
