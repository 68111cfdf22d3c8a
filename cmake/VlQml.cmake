# vl_static_qml_plugin(<backing target> <plugin class>): call before qt_add_qml_module. The module's
# plugin stays an archive also over a shared backing library, so every program imports it
# as a static plugin (Q_IMPORT_QML_PLUGIN) whichever way the libraries are built.
function(vl_static_qml_plugin backing class_name)
  qt_add_plugin(${backing}plugin STATIC PLUGIN_TYPE qml_plugin CLASS_NAME ${class_name})
endfunction()

# vl_feature_qml_module(<target> <Name> QML_FILES <files...> [RESOURCES <files...>]
# [DEPENDENCIES <URIs...>]): the folder's views as the QML module Velmora.<Name> over its
# library <target>, built into <build>/qml/Velmora/<Name> (the folder its URI names, where
# qmllint and the engine look) with a static plugin. Every feature's views may use
# Velmora.Symbols, so the library links that module's plugin; the symbols module itself is
# the floor. DEPENDENCIES names the modules whose types the module's own types hand out (a
# property of type UserSettings, registered in Velmora.Chat), so the QML tools find them.
function(vl_feature_qml_module target name)
  cmake_parse_arguments(M "" "" "DEPENDENCIES;QML_FILES;RESOURCES" ${ARGN})
  if(NOT target STREQUAL "vl_symbols")
    target_link_libraries(${target} PUBLIC vl_symbolsplugin vl_symbols Qt6::Qml)
  endif()
  vl_static_qml_plugin(${target} Velmora_${name}Plugin)
  set(resources)
  if(M_RESOURCES)
    set(resources RESOURCES ${M_RESOURCES})
  endif()
  qt_add_qml_module(${target}
    URI Velmora.${name}
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml/Velmora/${name}
    VERSION 1.0
    DEPENDENCIES QtQuick ${M_DEPENDENCIES}
    QML_FILES ${M_QML_FILES}
    ${resources})
endfunction()
