# The recorder core: the drive model, its persistence and command log, with
# no transport. Shared by vrec_core and the preload library's own build.
set(vrec_core_portable_sources
  ${CMAKE_CURRENT_LIST_DIR}/media.cpp
  ${CMAKE_CURRENT_LIST_DIR}/disc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drive_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sense_script.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_store_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drive_unit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drive_discinfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drive_write.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drive_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drive_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drive_speed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drive_erase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drive_reports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drive_cue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drive_read_cd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder.cpp
)
