# Node.js for the UI toolchain and the npm test suites. scripts/setup puts a Node.js 20 into scripts/build-node where
# the system's is too old for Vite and Vitest; that one comes first. Searched at every configure (a cached value,
# also one left by older build files, would stop the search), so a later setup is picked up.
unset(NODE_EXECUTABLE CACHE)
unset(NPM_EXECUTABLE CACHE)
file(GLOB tovix_build_node_bins ${PROJECT_SOURCE_DIR}/scripts/build-node/node_modules/node-linux-*/bin)
find_program(NODE_EXECUTABLE node HINTS ${tovix_build_node_bins} NO_CACHE REQUIRED)
find_program(NPM_EXECUTABLE npm NO_CACHE REQUIRED)
message(STATUS "Node.js for the UI: ${NODE_EXECUTABLE}")

# Prefix for commands that start node by name (npm scripts, node_modules/.bin launchers), so they get the same node.
get_filename_component(tovix_node_dir ${NODE_EXECUTABLE} DIRECTORY)
set(TOVIX_NODE_ENV ${CMAKE_COMMAND} -E env --modify PATH=path_list_prepend:${tovix_node_dir})

# tovix_ui_bundle(<target> ENTRY <script> OUTPUT <file> NAME <global> [MODULES <folder>] COMMENT <text> [ALL])
# Bundles ENTRY and the web UI's modules it imports into the one browser script OUTPUT (an IIFE that sets the global
# NAME), for a test page. It is bundled again when ENTRY or a module under desktop/ui/src/MODULES (the whole of src/
# without MODULES) changes, tests apart; <target> builds it, with every build under ALL.
function(tovix_ui_bundle target)
  cmake_parse_arguments(ARG "ALL" "ENTRY;OUTPUT;NAME;MODULES;COMMENT" "" ${ARGN})
  set(ui_dir ${PROJECT_SOURCE_DIR}/desktop/ui)
  set(modules_dir ${ui_dir}/src)
  if(ARG_MODULES)
    set(modules_dir ${modules_dir}/${ARG_MODULES})
  endif()
  file(GLOB_RECURSE modules CONFIGURE_DEPENDS ${modules_dir}/*.ts)
  list(FILTER modules EXCLUDE REGEX "\\.test\\.ts$")
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${TOVIX_NODE_ENV} ${ui_dir}/node_modules/.bin/rolldown ${ARG_ENTRY} -o ${ARG_OUTPUT} -f iife -n ${ARG_NAME}
            -p browser
    DEPENDS ${ARG_ENTRY} ${modules}
    COMMENT "${ARG_COMMENT}"
    VERBATIM)
  set(all)
  if(ARG_ALL)
    set(all ALL)
  endif()
  add_custom_target(${target} ${all} DEPENDS ${ARG_OUTPUT})
endfunction()

# tovix_browser_test(<name> SCRIPT <file> TIMEOUT <seconds> [ENVIRONMENT <VAR=value>...])
# The browser test <name>: Node's test runner on SCRIPT, in SCRIPT's folder; the script starts its own headless
# Chromium. Browser tests take turns (other tests still run beside them): two Chromiums at once, most beside an X
# server or an emulated bus, starve each other past their waits on a small machine.
function(tovix_browser_test name)
  cmake_parse_arguments(ARG "" "SCRIPT;TIMEOUT" "ENVIRONMENT" ${ARGN})
  get_filename_component(script_dir ${ARG_SCRIPT} DIRECTORY)
  add_test(NAME ${name} COMMAND ${NODE_EXECUTABLE} --test ${ARG_SCRIPT} WORKING_DIRECTORY ${script_dir})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} RESOURCE_LOCK e2e-browser)
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()
