# Builds a probe and runs it, with a limit: what it printed, on standard output and error. Under
# an emulator a probe can hang (LeakSanitizer spinning while it waits for threads it cannot
# stop); one that runs out of its time counts as not running here, and says so.
function(run_probe name source said)
  try_compile(built ${PROJECT_BINARY_DIR}/probes/${name} ${CMAKE_CURRENT_LIST_DIR}/${source}
              ${ARGN} COPY_FILE ${PROJECT_BINARY_DIR}/probes/${name}-program)
  set(output "")
  if(built)
    execute_process(COMMAND ${PROJECT_BINARY_DIR}/probes/${name}-program TIMEOUT 120
                    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
    if(result MATCHES "timeout")
      set(output "${name} did not end within 120 s\n${output}")
    endif()
  endif()
  set(${said} "${output}" PARENT_SCOPE)
endfunction()

# AddressSanitizer places its heap at a fixed address, which must lie in the process's address
# space: GCC 14's, for arm64, needs one of 48 bits, and a kernel built for 39 (or an emulator
# limited to that) gives less, so that a sanitized program stops before main. Where a probe
# shows that, the sanitizer builds are still built, but their tests are left out, and one test,
# reported as skipped, says why.
run_probe(sanitizer-probe programs/sanitizer_probe.cpp SANITIZER_PROBE_SAID
          COMPILE_DEFINITIONS -fsanitize=address,undefined
          LINK_OPTIONS -fsanitize=address,undefined)
set(SANITIZERS_CANNOT_RUN "")
if(NOT SANITIZER_PROBE_SAID MATCHES "the sanitizer runtime started")
  string(STRIP "${SANITIZER_PROBE_SAID}" SANITIZER_PROBE_SAID)
  string(REGEX REPLACE "\n.*" "" SANITIZERS_CANNOT_RUN "${SANITIZER_PROBE_SAID}")
  set(SANITIZERS_CANNOT_RUN "A sanitized program cannot start here: ${SANITIZERS_CANNOT_RUN}")
  message(STATUS "A sanitized program cannot start here; the sanitizer builds' tests are left "
                 "out:\n${SANITIZER_PROBE_SAID}")
endif()
# qemu-user gives a 32-bit program memory up to 4 GiB, where a 32-bit ARM kernel keeps it below
# 3 GiB, as AddressSanitizer's layout expects: there (armhf, Debian 12 and 13) sanitized demos
# failed ASan's own check (AddrIsInMem) on a write near 4 GiB and hung in the report. An
# emulated process cannot see the emulator in its own /proc entry, but a child sees its parent's.
if(NOT SANITIZERS_CANNOT_RUN AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The `:` keeps the shell from running readlink in its own place.
  execute_process(COMMAND sh -c "readlink /proc/$$/exe; :" OUTPUT_VARIABLE shell_program)
  if(shell_program MATCHES "qemu")
    string(CONCAT SANITIZERS_CANNOT_RUN "AddressSanitizer cannot follow a 32-bit program's "
                  "memory under qemu-user, which reaches past 3 GiB")
    message(STATUS "${SANITIZERS_CANNOT_RUN}; the sanitizer builds' tests are left out")
  endif()
endif()
if(SANITIZERS_CANNOT_RUN)
  set(PELMORA_SANITIZERS_RUN OFF)
  add_test(NAME sanitized.CannotStartHere
           COMMAND sh -c "echo \"$1\"; exit 77" - "${SANITIZERS_CANNOT_RUN}")
  set_tests_properties(sanitized.CannotStartHere PROPERTIES SKIP_RETURN_CODE 77 LABELS sanitized)
else()
  set(PELMORA_SANITIZERS_RUN ON)
endif()

# LeakSanitizer stops the process's threads with ptrace, which an emulator (qemu-user, running an
# arm64 build on another kind of machine) does not offer: there it ends the process with a fatal
# error of its own instead. Where a probe shows that, the sanitizer builds check everything but
# leaks; everywhere else they check leaks too.
run_probe(leak-probe programs/leak_probe.cpp LEAK_PROBE_SAID
          COMPILE_DEFINITIONS -fsanitize=address LINK_OPTIONS -fsanitize=address)
if(LEAK_PROBE_SAID MATCHES "detected memory leaks")
  set(PELMORA_DETECT_LEAKS 1)
else()
  set(PELMORA_DETECT_LEAKS 0)
  message(STATUS "LeakSanitizer does not run here; the sanitizer builds check no leaks:\n"
                 "${LEAK_PROBE_SAID}")
endif()

