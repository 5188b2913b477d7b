# Run by `cmake --install` (and by CPack): writes the desktop entry for the prefix being
# installed to, which may differ from the one the build was configured with, and installs it.
# The entry names the installed program and starts it in the installed pictures' folder.
# Set by the install rules: PELMORA_ENTRY_IN, PELMORA_ENTRY_DIR (where to write it first),
# PELMORA_BINDIR,
# PELMORA_PICTUREDIR and PELMORA_APPLICATIONSDIR (relative to the prefix, or absolute).

function(under_prefix dir out)
    if(IS_ABSOLUTE "${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
    else()
        set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
endfunction()

under_prefix("${PELMORA_BINDIR}" bindir)
under_prefix("${PELMORA_PICTUREDIR}" picturedir)
under_prefix("${PELMORA_APPLICATIONSDIR}" applicationsdir)

# Values of string type escape a backslash as "\\". Exec is a command line besides: a path with
# a blank or another reserved character is quoted, and inside the quotes ", `, $ and \ are
# escaped with a backslash; a literal % is written %%.
string(REPLACE "\\" "\\\\" PELMORA_PATH "${picturedir}")
set(exec "${bindir}/pelmora")
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
    set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" PELMORA_EXEC "${exec}")

# Written first to a folder of this destination's own, so that installs to different places can
# run side by side.
string(MD5 destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
get_filename_component(name "${PELMORA_ENTRY_IN}" NAME_WLE)
set(entry "${PELMORA_ENTRY_DIR}/${destination}/${name}")
configure_file("${PELMORA_ENTRY_IN}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${applicationsdir}" TYPE FILE FILES "${entry}")
