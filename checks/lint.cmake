# The static checks of every language the project has, as ctest tests labelled `lint`: the C++
# (clang-format, clang-tidy and cppcheck, on all of it but the GoogleTest suites, whose macros
# the analysers read as their own code), the shell scripts, the Python, and the width of every
# script and CMake file. Included by the top CMakeLists.txt in a build with tests.
find_program(CLANG_FORMAT clang-format REQUIRED)
find_program(CLANG_TIDY clang-tidy REQUIRED)
find_program(CPPCHECK cppcheck REQUIRED)
set(FORMATTED "")
foreach(folder src common tests preview assets checks)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp
       ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  list(APPEND FORMATTED ${sources})
endforeach()
add_test(NAME lint.format COMMAND ${CLANG_FORMAT} --dry-run --Werror ${FORMATTED})

# What clang-tidy and cppcheck read: every C++ source that is not a test suite. Each is in
# compile_commands.json; the desktops check's toplevels only where its protocol is installed,
# and then built with the tests, for its generated header.
file(GLOB ANALYSED CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/common/harness/*.cpp
     ${PROJECT_SOURCE_DIR}/common/interposer/*.cpp ${PROJECT_SOURCE_DIR}/tests/support/*.cpp
     ${PROJECT_SOURCE_DIR}/preview/*.cpp ${PROJECT_SOURCE_DIR}/assets/*.cpp
     ${PROJECT_SOURCE_DIR}/checks/console/*.cpp)
# The programs the tests load or launch; the sanitizer probes are built at configure time only.
foreach(program interposer_probe window_churn window_swap)
  list(APPEND ANALYSED ${PROJECT_SOURCE_DIR}/tests/programs/${program}.cpp)
endforeach()
list(PREPEND ANALYSED ${PELMORA_SOURCES})
if(TARGET toplevels)
  list(APPEND ANALYSED ${PROJECT_SOURCE_DIR}/checks/desktops/toplevels.cpp)
  add_dependencies(test-support toplevels)
endif()
# clang-tidy reads one source a test, lint.clang-tidy/PATH, so that ctest runs them side by side
# like every other test: the whole analysis then takes as long as its slowest file, not the sum.
# The compile commands carry GCC's flags, Debian's among them, which clang need not know:
# -fstack-clash-protection, say, which it has no use for on armhf.
set(LINT_TESTS lint.format lint.cppcheck)
foreach(source ${ANALYSED})
  cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE absolute)
  file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${absolute})
  add_test(NAME lint.clang-tidy/${name}
           COMMAND ${CLANG_TIDY} -p ${PROJECT_BINARY_DIR} --quiet
                   --extra-arg=-Wno-unused-command-line-argument ${absolute}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  list(APPEND LINT_TESTS lint.clang-tidy/${name})
endforeach()
# From 2.11 on, cppcheck stops following branches past a limit unless told to check them all,
# and says so; earlier versions always check them all.
execute_process(COMMAND ${CPPCHECK} --version OUTPUT_VARIABLE CPPCHECK_VERSION)
string(REGEX MATCH "[0-9]+\\.[0-9]+" CPPCHECK_VERSION "${CPPCHECK_VERSION}")
set(CPPCHECK_ALL_BRANCHES "")
if(CPPCHECK_VERSION VERSION_GREATER_EQUAL 2.11)
  set(CPPCHECK_ALL_BRANCHES --check-level=exhaustive)
endif()
# Given the program's files rather than their folder: a 32-bit cppcheck under qemu-user cannot
# list a folder of a 64-bit file system.
add_test(NAME lint.cppcheck
         COMMAND ${CPPCHECK} --enable=warning,performance,portability --error-exitcode=1
                 --inline-suppr --quiet --std=c++20 ${CPPCHECK_ALL_BRANCHES} -I src
                 -I common/harness -I ${PROJECT_BINARY_DIR}/common/harness/generated
                 -I tests/support ${ANALYSED}
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})

# Of the scripts: shellcheck on every shell script, flake8 on the Python, and every script and
# CMake file within the 100 columns that clang-format keeps the C++ to. Found by their endings
# (and CI's script by its folder), so that a new one is checked without being listed here.
find_program(SHELLCHECK shellcheck REQUIRED)
find_program(FLAKE8 flake8 REQUIRED)
set(PYTHON_SCRIPTS "")
set(CMAKE_FILES ${PROJECT_SOURCE_DIR}/CMakeLists.txt)
file(GLOB SHELL_SCRIPTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/*.sh ${PROJECT_SOURCE_DIR}/.ci/*)
foreach(folder assets checks common data preview src tests)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.sh)
  list(APPEND SHELL_SCRIPTS ${found})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.py)
  list(APPEND PYTHON_SCRIPTS ${found})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/CMakeLists.txt
       ${PROJECT_SOURCE_DIR}/${folder}/*.cmake ${PROJECT_SOURCE_DIR}/${folder}/*.cmake.in)
  list(APPEND CMAKE_FILES ${found})
endforeach()
add_test(NAME lint.shellcheck COMMAND ${SHELLCHECK} ${SHELL_SCRIPTS}
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
add_test(NAME lint.flake8 COMMAND ${FLAKE8} --max-line-length=100 ${PYTHON_SCRIPTS})
add_test(NAME lint.width
         COMMAND awk "length > 100 { print FILENAME \":\" FNR \": \" length \" columns\"; bad = 1 }
                      END { exit bad }" ${SHELL_SCRIPTS} ${PYTHON_SCRIPTS} ${CMAKE_FILES})
# Each desktop file of the desktops check defines every verb its runner calls.
add_test(NAME lint.desktop-verbs
         COMMAND ${CMAKE_COMMAND} -P ${PROJECT_SOURCE_DIR}/checks/desktops/verbs.cmake)
list(APPEND LINT_TESTS lint.shellcheck lint.flake8 lint.width lint.desktop-verbs)
set_tests_properties(${LINT_TESTS} PROPERTIES LABELS lint)
