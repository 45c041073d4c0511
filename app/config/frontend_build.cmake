# cmake -DNPM=… -DFRONTEND=… -DDIST=… -DSTAMP=… -P frontend_build.cmake
#
# Builds the web front end into DIST and touches STAMP. Installs the front end's modules from
# its lock file first when they are missing or older than the lock file. Several build
# folders share one frontend/ folder, so the whole step holds a lock on it.
foreach(var NPM FRONTEND DIST STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "frontend_build.cmake needs -D${var}=…")
  endif()
endforeach()

file(LOCK "${FRONTEND}/.build-lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "cannot lock ${FRONTEND}/.build-lock: ${locked}")
endif()

set(installed "${FRONTEND}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${FRONTEND}/package-lock.json" IS_NEWER_THAN "${installed}")
  message(STATUS "Installing the front end's modules (npm ci)")
  execute_process(
    COMMAND "${NPM}" ci --no-audit --no-fund
    WORKING_DIRECTORY "${FRONTEND}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci in ${FRONTEND} failed (${rc})")
  endif()
endif()

execute_process(
  COMMAND "${NPM}" run --silent build -- --outDir "${DIST}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${FRONTEND}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the front-end build failed (${rc}); see the messages above")
endif()
file(TOUCH "${STAMP}")
