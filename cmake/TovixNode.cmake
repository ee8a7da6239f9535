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
