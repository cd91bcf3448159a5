# The program's own source files, the same in every build: the subsystems, which reach the machine
# only through src/platform. Sets PROGRAM_SOURCES from the folder holding src/.
function(korvalin_program_sources root)
  file(GLOB sources CONFIGURE_DEPENDS
    ${root}/src/program/*/*.cpp ${root}/src/platform/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  set(PROGRAM_SOURCES ${sources} PARENT_SCOPE)
endfunction()
