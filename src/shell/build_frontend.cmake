# Builds the front end and writes the embedded asset table (cmake -P).
# Inputs: UI_DIR, NPM, NODE, EMBED_SCRIPT, ICON_SCRIPT, OUTPUT, LOCK_FILE.
# Several build folders share ui/node_modules and ui/dist, so one build at a time.
file(LOCK "${LOCK_FILE}" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
if(NOT lock_result EQUAL 0)
  message(FATAL_ERROR "Could not lock ${LOCK_FILE}: ${lock_result}")
endif()

# npm ci only when node_modules is missing or older than the lock file.
set(installed "${UI_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${installed}")
  # Only errors: npm's notices (deprecations, install scripts, funding) read
  # like failures in a build that went well.
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error WORKING_DIRECTORY "${UI_DIR}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed")
  endif()
endif()

execute_process(COMMAND "${NPM}" run build --silent WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed")
endif()

execute_process(COMMAND "${NODE}" "${EMBED_SCRIPT}" "${UI_DIR}/dist" "${ICON_SCRIPT}" "${OUTPUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "embedding the front end failed")
endif()
