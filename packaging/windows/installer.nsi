; Installer and uninstaller of Tavelo Varno: per user, no elevation.
;   makensis -DEXE=<path of TaveloVarno.exe> -DOUT=<path of the setup program> installer.nsi
; The installer copies the program, registers it to start hidden at log-on, lets the program set
; the ticket printer up (and shows what it says), and writes the uninstaller beside the program.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef EXE
  !error "-DEXE=<TaveloVarno.exe> is required"
!endif
!ifndef OUT
  !define OUT "TaveloVarno-Setup.exe"
!endif

!define NAME "Tavelo Varno"
!define VERSION "0.1.0"
!define PROGRAM "TaveloVarno.exe"
!define UNINSTALLER "Desinstalar Tavelo Varno.exe"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TaveloVarno"

Name "${NAME}"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\Tavelo Varno"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${NAME} ${VERSION}"

VIProductVersion "0.1.0.0"
VIAddVersionKey /LANG=1034 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1034 "FileDescription" "Instalador de ${NAME}"
VIAddVersionKey /LANG=1034 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "CompanyName" "Tavelo"
VIAddVersionKey /LANG=1034 "LegalCopyright" "Tavelo"

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "tavelo-varno.ico"
!define MUI_UNICON "tavelo-varno.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir ${NAME} ahora"

!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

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
  SetOutPath "$INSTDIR"
  File "/oname=${PROGRAM}" "${EXE}"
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

  ; The program finds the ticket printer (creating its queue when needed) and says how it went.
  DetailPrint "Buscando la impresora de tickets..."
  InitPluginsDir
  ExecWait '"$INSTDIR\${PROGRAM}" -setup-printer "$PLUGINSDIR\resultado.txt"'
  Push "$PLUGINSDIR\resultado.txt"
  Call ReadResultText
  ${If} $0 != ""
    DetailPrint "$0"
    MessageBox MB_OK|MB_ICONINFORMATION "$0" /SD IDOK
  ${EndIf}
SectionEnd

; The uninstaller stops nothing: a running agent keeps its program file busy, so the user is
; asked to quit it from the tray first, and nothing is removed until it can be.
Section "Uninstall"
  ClearErrors
  Delete "$INSTDIR\${PROGRAM}"
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    MessageBox MB_OK|MB_ICONEXCLAMATION "Tavelo Varno sigue abierto. Ciérralo con «Salir de Tavelo Varno» en el icono junto al reloj y vuelve a desinstalar." /SD IDOK
    Abort
  ${EndIf}
  DeleteRegValue HKCU "${RUN_KEY}" "${NAME}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
SectionEnd
