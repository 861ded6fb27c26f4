# Builds the page into web/dist and embeds it: cmake -DWEB_DIR= -DTOOL= -DOUT= -DICON= -DSCRIPT=
# -DSTYLE= -P build_page.cmake. Several build directories share web/dist, so both steps run
# under one lock; otherwise one build could read a dist that another is rewriting.
if(NOT EXISTS ${WEB_DIR}/node_modules/.bin/vite)
  message(FATAL_ERROR "web/node_modules is missing or incomplete: run scripts/install-deps (or make setup) first")
endif()
file(LOCK ${WEB_DIR}/node_modules DIRECTORY GUARD PROCESS TIMEOUT 600 RESULT_VARIABLE lock_result)
if(NOT lock_result EQUAL 0)
  message(FATAL_ERROR "cannot lock ${WEB_DIR}/node_modules: ${lock_result}")
endif()
execute_process(COMMAND npm run build --silent WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE npm_result)
if(NOT npm_result EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${WEB_DIR} (status ${npm_result})")
endif()
execute_process(COMMAND ${TOOL} ${OUT} ${WEB_DIR}/dist ${ICON} ${SCRIPT} ${STYLE} RESULT_VARIABLE tool_result)
if(NOT tool_result EQUAL 0)
  message(FATAL_ERROR "embedding web/dist failed")
endif()
