; Installer and uninstaller of Tavelo Varno: per user, no elevation.
;   makensis -DEXE=<path of TaveloVarno.exe> -DLOADER=<path of WebView2Loader.dll> -DOUT=<path of the setup program> -DVERSION=<x.y.z> installer.nsi
; The installer copies the program, registers it to start hidden at log-on, lets the program set
; the ticket printer up (and shows what it says), and writes the uninstaller beside the program.
;
; The agent starts at every log-on, so an update nearly always finds it running, and a running
; program's file cannot be overwritten. Before anything is copied, the new program (unpacked into
; the installer's temporary folder) asks the running agent to quit and waits for its process to
; end (-quit-running). If it does not end, the installer stops with a message and a non-zero exit
; status, having changed nothing. The new file is copied beside the old one and swapped in by two
; renames, so a failure half-way puts the old file back. An agent that was running is started
; again as log-on starts it. The data folder (configuration, pairing, pending drawer openings) is
; never touched by the installer.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef EXE
  !error "-DEXE=<TaveloVarno.exe> is required"
!endif
!ifndef LOADER
  !error "-DLOADER=<WebView2Loader.dll, x64> is required"
!endif
!ifndef VERSION
  !error "-DVERSION=<the project's version> is required"
!endif
!ifndef OUT
  !define OUT "TaveloVarno-Setup.exe"
!endif

!define NAME "Tavelo Varno"
!define PROGRAM "TaveloVarno.exe"
!define UNINSTALLER "Desinstalar Tavelo Varno.exe"
; Microsoft's loader of the embedded browser, which the program loads from its own folder.
!define WEBVIEW_LOADER "WebView2Loader.dll"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TaveloVarno"
; Exit statuses of "TaveloVarno.exe -quit-running".
!define QUIT_NONE_RUNNING 0
!define QUIT_ENDED 3
; Exit status of a setup program or uninstaller that stopped on a failure.
!define FAILED 2

Name "${NAME}"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\Tavelo Varno"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1034 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1034 "FileDescription" "Instalador de ${NAME}"
VIAddVersionKey /LANG=1034 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "CompanyName" "Tavelo"
VIAddVersionKey /LANG=1034 "LegalCopyright" "Tavelo"

!include "MUI2.nsh"
!include "LogicLib.nsh"

Var WasRunning   ; 1 when an agent was running before the update
Var IsUpdate     ; 1 when the program was already installed
Var DataNote     ; the uninstaller's last words about the data folder
Var DataDir      ; the program's data folder

!define MUI_ICON "tavelo-varno.ico"
!define MUI_UNICON "tavelo-varno.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir ${NAME} ahora"

!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_TEXT_TOP "Se quitará ${NAME} de este ordenador. Marca la casilla solo si quieres borrar también su configuración."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${NAME} se ha desinstalado"
!define MUI_FINISHPAGE_TEXT "$DataNote"
!insertmacro MUI_UNPAGE_FINISH
!insertmacro MUI_LANGUAGE "Spanish"

!define STILL_RUNNING "${NAME} sigue abierto y no se ha podido cerrar, así que no se ha cambiado nada. Ciérralo con «Salir de Tavelo Varno» en el menú de su icono junto al reloj (o reinicia el ordenador) y vuelve a ejecutar este programa."

; Stops with the message: shown when someone is watching, in the details list always, and an
; exit status that says it failed.
!macro Fail MESSAGE
  DetailPrint "${MESSAGE}"
  MessageBox MB_OK|MB_ICONSTOP "${MESSAGE}" /SD IDOK
  SetErrorLevel ${FAILED}
  Abort
!macroend

; Renames FROM to TO, trying again for up to 5 seconds: a file scanner may still hold the old
; program's file a moment after its process ended. Leaves the error flag set when it never could.
!macro RenameRetrying FROM TO
  StrCpy $R9 0
  ${Do}
    ClearErrors
    Rename "${FROM}" "${TO}"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    IntOp $R9 $R9 + 1
    ${If} $R9 >= 10
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
!macroend

; Reads a UTF-8 text file of up to 4 KB into $0 (empty when it can't be read).
Function ReadResultText
  Exch $1 ; path
  Push $2
  Push $3
  Push $4
  StrCpy $0 ""
  System::Call 'kernel32::CreateFileW(w r1, i 0x80000000, i 1, p 0, i 3, i 0, p 0) p .r2'
  ${If} $2 P<> -1
    System::Alloc 4096
    Pop $3
    System::Call 'kernel32::ReadFile(p r2, p r3, i 4095, *i 0 r4, p 0)'
    System::Call 'kernel32::CloseHandle(p r2)'
    ${If} $4 > 0
      System::Call 'kernel32::MultiByteToWideChar(i 65001, i 0, p r3, i r4, w .r0, i ${NSIS_MAX_STRLEN})'
    ${EndIf}
    System::Free $3
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

Section "Tavelo Varno"
  StrCpy $WasRunning 0
  StrCpy $IsUpdate 0
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    StrCpy $IsUpdate 1
  ${EndIf}

  ; The new program closes the running one (whichever version it is) before anything changes.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\${PROGRAM}" "${EXE}"
  DetailPrint "Cerrando ${NAME} si está abierto..."
  ClearErrors
  ExecWait '"$PLUGINSDIR\${PROGRAM}" -quit-running' $0
  ${If} ${Errors}
    !insertmacro Fail "No se pudo ejecutar el instalador de ${NAME} en este ordenador."
  ${ElseIf} $0 = ${QUIT_ENDED}
    StrCpy $WasRunning 1
  ${ElseIf} $0 <> ${QUIT_NONE_RUNNING}
    !insertmacro Fail "${STILL_RUNNING}"
  ${EndIf}

  ; The new file goes in beside the old one, then two renames swap them; each step that fails
  ; undoes the ones before it. A leftover .old of an earlier update goes first.
  SetOutPath "$INSTDIR"
  Delete "$INSTDIR\${PROGRAM}.new"
  Delete "$INSTDIR\${PROGRAM}.old"
  System::Call 'kernel32::CopyFileW(w "$PLUGINSDIR\${PROGRAM}", w "$INSTDIR\${PROGRAM}.new", i 0) i .r0'
  ${If} $0 = 0
    Delete "$INSTDIR\${PROGRAM}.new"
    !insertmacro Fail "No se pudo copiar ${NAME} en $INSTDIR. Comprueba que queda espacio en el disco y vuelve a ejecutar este programa."
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    !insertmacro RenameRetrying "$INSTDIR\${PROGRAM}" "$INSTDIR\${PROGRAM}.old"
    ${If} ${Errors}
      Delete "$INSTDIR\${PROGRAM}.new"
      !insertmacro Fail "${STILL_RUNNING}"
    ${EndIf}
  ${EndIf}
  ClearErrors
  Rename "$INSTDIR\${PROGRAM}.new" "$INSTDIR\${PROGRAM}"
  ${If} ${Errors}
    Rename "$INSTDIR\${PROGRAM}.old" "$INSTDIR\${PROGRAM}"
    Delete "$INSTDIR\${PROGRAM}.new"
    !insertmacro Fail "${STILL_RUNNING}"
  ${EndIf}
  ; Windows may hold the old file a moment after its process ended; the next update or the
  ; uninstaller removes it then.
  Delete "$INSTDIR\${PROGRAM}.old"
  ; The old program has ended, so its loader is free; a copy still held is left as it is.
  SetOverwrite try
  File "/oname=${WEBVIEW_LOADER}" "${LOADER}"
  SetOverwrite on

  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; Started hidden at every log-on; it shows itself when something needs the user.
  WriteRegStr HKCU "${RUN_KEY}" "${NAME}" '"$INSTDIR\${PROGRAM}" -background'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tavelo"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${PROGRAM}"

  ; On an update the shop's printer is already set up.
  ${If} $IsUpdate = 0
    ; The program finds the ticket printer (creating its queue when needed) and says how it went.
    DetailPrint "Buscando la impresora de tickets..."
    ExecWait '"$INSTDIR\${PROGRAM}" -setup-printer "$PLUGINSDIR\resultado.txt"'
    Push "$PLUGINSDIR\resultado.txt"
    Call ReadResultText
    ${If} $0 != ""
      DetailPrint "$0"
      MessageBox MB_OK|MB_ICONINFORMATION "$0" /SD IDOK
    ${EndIf}
  ${EndIf}

  ; The agent that was running goes on as log-on would start it.
  ${If} $WasRunning = 1
    DetailPrint "Volviendo a abrir ${NAME}..."
    Exec '"$INSTDIR\${PROGRAM}" -background'
  ${EndIf}
SectionEnd

Function un.onInit
  ; The program's own rule for its data folder: TaveloVarno in %LOCALAPPDATA%, or in the
  ; temporary folder when that is not set.
  ReadEnvStr $DataDir LOCALAPPDATA
  ${If} $DataDir == ""
    StrCpy $DataDir $TEMP
  ${EndIf}
  StrCpy $DataDir "$DataDir\TaveloVarno"
  StrCpy $DataNote "Se ha conservado su carpeta de datos ($DataDir), con la vinculación, la impresora elegida y el registro: si vuelves a instalarlo, seguirá como estaba. Puedes borrar esa carpeta a mano si ya no la necesitas."
FunctionEnd

; The running agent is asked to quit (as the installer does) before its files go.
Section "-un.Tavelo Varno"
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    DetailPrint "Cerrando ${NAME} si está abierto..."
    ClearErrors
    ExecWait '"$INSTDIR\${PROGRAM}" -quit-running' $0
    ${IfNot} ${Errors}
    ${AndIf} $0 <> ${QUIT_NONE_RUNNING}
    ${AndIf} $0 <> ${QUIT_ENDED}
      !insertmacro Fail "${STILL_RUNNING}"
    ${EndIf}
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    Delete "$INSTDIR\${PROGRAM}.old"
    !insertmacro RenameRetrying "$INSTDIR\${PROGRAM}" "$INSTDIR\${PROGRAM}.old"
    ${If} ${Errors}
      !insertmacro Fail "${STILL_RUNNING}"
    ${EndIf}
  ${EndIf}
  Delete "$INSTDIR\${PROGRAM}.old"
  Delete "$INSTDIR\${PROGRAM}.new"
  Delete "$INSTDIR\${WEBVIEW_LOADER}"
  DeleteRegValue HKCU "${RUN_KEY}" "${NAME}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
SectionEnd

Section /o "un.Borrar también los datos (vinculación, impresora elegida y registro)" SecData
  RMDir /r "$DataDir"
  StrCpy $DataNote "También se ha borrado su carpeta de datos: si vuelves a instalarlo, tendrás que vincularlo de nuevo."
SectionEnd
