; Installer and uninstaller of Tavelo Varno: per user, no elevation.
;   makensis -DEXE=<path of TaveloVarno.exe> -DLOADER=<path of WebView2Loader.dll>
;            -DOUT=<path of the setup program> -DVERSION=<x.y.z>
;            -DPICTURE=<the pages' side picture, from make_side_picture.py> installer.nsi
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
!ifndef PICTURE
  !error "-DPICTURE=<side picture .bmp> is required"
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
!define QUIT_STILL_RUNNING 4
!define QUIT_OTHER_PROGRAM 5
; Exit status of a setup program or uninstaller that stopped on a failure.
!define FAILED 2

Name "${NAME}"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\Tavelo Varno"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${NAME} ${VERSION}"

; The same version-block language as the program's own (Spanish, modern sort: 0x0C0A).
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=3082 "ProductName" "${NAME}"
VIAddVersionKey /LANG=3082 "FileDescription" "Instalador de ${NAME}"
VIAddVersionKey /LANG=3082 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=3082 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=3082 "CompanyName" "Tavelo"
VIAddVersionKey /LANG=3082 "LegalCopyright" "Tavelo"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

Var WasRunning   ; 1 when an agent was running before the update
Var IsUpdate     ; 1 when the program was already installed
Var DataNote     ; the uninstaller's last words about the data folder
Var DataDir      ; the program's data folder
Var PortTaken    ; 1 when another program holds the agent's port

; Every text a page shows is ours, in one voice (tú): the stock texts of the pages speak
; "usted", so each page names its own.
!define MUI_ICON "tavelo-varno.ico"
!define MUI_UNICON "tavelo-varno.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${PICTURE}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${PICTURE}"

!define MUI_WELCOMEPAGE_TITLE "Instalar ${NAME}"
!define MUI_WELCOMEPAGE_TEXT "${NAME} imprime en la impresora de tickets de este ordenador lo que mandas desde Tavelo y abre el cajón.$\r$\n$\r$\nSe instala solo para tu usuario de Windows y arranca solo cada vez que inicias sesión. Si ya estaba instalado, se actualiza y conserva la vinculación y la impresora.$\r$\n$\r$\nPulsa Instalar para empezar."
!define MUI_PAGE_CUSTOMFUNCTION_SHOW WelcomeShow
!insertmacro MUI_PAGE_WELCOME

!define MUI_PAGE_HEADER_TEXT "Instalando ${NAME}"
!define MUI_PAGE_HEADER_SUBTEXT "Espera un momento: puede aparecer un aviso de Windows para instalar la impresora."
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "${NAME} está instalado"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "Pulsa Siguiente para terminar."
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "No se ha instalado ${NAME}"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "El motivo está en la lista de abajo."
!insertmacro MUI_PAGE_INSTFILES

!define MUI_FINISHPAGE_TITLE "${NAME} está listo"
; Room for the longer text shown when another program holds the port (see FinishShow).
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!define MUI_FINISHPAGE_TEXT "A partir de ahora arranca solo al iniciar sesión y queda junto al reloj, en el icono de ${NAME}.$\r$\n$\r$\nPulsa Terminar para cerrar este programa."
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir ${NAME} ahora"
!insertmacro MUI_PAGE_FINISH

!define MUI_PAGE_HEADER_TEXT "Desinstalar ${NAME}"
!define MUI_PAGE_HEADER_SUBTEXT "Se quitará el programa de este ordenador."
!define MUI_COMPONENTSPAGE_TEXT_TOP "Se quitará ${NAME} de este ordenador y dejará de imprimir. Tus datos (la vinculación con Tavelo, la impresora elegida y el registro) se conservan, salvo que marques la casilla."
!define MUI_COMPONENTSPAGE_TEXT_COMPLIST "Marca para borrar:"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_UNPAGE_COMPONENTS
!define MUI_PAGE_HEADER_TEXT "Desinstalando ${NAME}"
!define MUI_PAGE_HEADER_SUBTEXT "Espera un momento."
; The install page leaves some of its texts defined.
!macro Forget NAME
  !ifdef ${NAME}
    !undef ${NAME}
  !endif
!macroend
!insertmacro Forget MUI_INSTFILESPAGE_FINISHHEADER_TEXT
!insertmacro Forget MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT
!insertmacro Forget MUI_INSTFILESPAGE_ABORTHEADER_TEXT
!insertmacro Forget MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "${NAME} se ha desinstalado"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "Pulsa Siguiente para terminar."
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "No se ha desinstalado ${NAME}"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "El motivo está en la lista de abajo."
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${NAME} se ha desinstalado"
!define MUI_FINISHPAGE_TEXT "$DataNote$\r$\n$\r$\nPulsa Terminar para cerrar este programa."
!insertmacro MUI_UNPAGE_FINISH
!insertmacro MUI_LANGUAGE "Spanish"

; The uninstall page lists one choice; no disk figures on it.
SpaceTexts none
; Our own lines only (see Say): shown, so a failure's reason is there to read.
ShowInstDetails show
ShowUninstDetails show

!define STILL_RUNNING "${NAME} sigue abierto y no se ha podido cerrar, así que no se ha cambiado nada. Ciérralo con «Salir de Tavelo Varno» en el menú de su icono junto al reloj (o reinicia el ordenador) y vuelve a ejecutar este programa."
!define FINISH_PORT_TAKEN_TITLE "${NAME} está instalado"
!define FINISH_PORT_TAKEN "Pero ahora no puede abrirse: otro programa de este ordenador está usando el puerto 17321, que ${NAME} necesita. Reinicia el ordenador; si vuelve a pasar, hay que cerrar ese otro programa.$\r$\n$\r$\nPulsa Terminar para cerrar este programa."
; How the program's printer result begins when the printer was not set up.
!define NOT_SET_UP "Impresora no instalada todavía"
!define PRINTER_RETRY "Pulsa Reintentar para buscarla otra vez, o Cancelar para seguir sin ella."
!define PORT_TAKEN "${NAME} se ha instalado, pero no podrá abrirse: otro programa de este ordenador está usando el puerto 17321, que ${NAME} necesita. Reinicia el ordenador; si vuelve a pasar, hay que cerrar ese otro programa."

; The welcome page leads straight into installing: its button says so.
Function WelcomeShow
  GetDlgItem $0 $HWNDPARENT 1
  SendMessage $0 ${WM_SETTEXT} 0 "STR:&Instalar"
FunctionEnd

; With another program on the port the agent cannot open: the finish page says so and does not
; offer to open it.
Function FinishShow
  ${If} $PortTaken = 1
    SendMessage $mui.FinishPage.Title ${WM_SETTEXT} 0 "STR:${FINISH_PORT_TAKEN_TITLE}"
    SendMessage $mui.FinishPage.Text ${WM_SETTEXT} 0 "STR:${FINISH_PORT_TAKEN}"
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
  ${EndIf}
FunctionEnd

; The details list shows our own lines only (the stock ones call every program run "Extrayendo").
!macro Say MESSAGE
  SetDetailsPrint both
  DetailPrint "${MESSAGE}"
  SetDetailsPrint none
!macroend

; Stops with the message: shown when someone is watching, in the details list always, and an
; exit status that says it failed.
!macro Fail MESSAGE
  !insertmacro Say "${MESSAGE}"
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

; Runs "PROGRAM -quit-running" and leaves its exit status in $0 (the error flag set when it could
; not be run at all). A status the program never gives means that run ended before it had an
; answer (it could not start, or ended abnormally): it is run once more before any status counts.
!macro AskToQuit PROGRAM
  ClearErrors
  ExecWait '"${PROGRAM}" -quit-running' $0
  ${IfNot} ${Errors}
  ${AndIf} $0 <> ${QUIT_NONE_RUNNING}
  ${AndIf} $0 <> ${QUIT_ENDED}
  ${AndIf} $0 <> ${QUIT_STILL_RUNNING}
  ${AndIf} $0 <> ${QUIT_OTHER_PROGRAM}
    ExecWait '"${PROGRAM}" -quit-running' $0
  ${EndIf}
!macroend

!define LIST_GETCOLUMNWIDTH 0x101D ; LVM_GETCOLUMNWIDTH
!define LIST_GETSTRINGWIDTH 0x1057 ; LVM_GETSTRINGWIDTHW
; What a details row keeps free around its text, in pixels (a little more than the list's own).
!define ROW_MARGINS 20

; Shows a message that may be longer than a details row: in the list as rows that fit its
; column, broken between words (the list would cut a longer row short), and in the status line
; only its head, up to the first colon. Without a window (silent) it is one row.
Function SayWrapped
  Exch $0 ; the message
  Push $1 ; the details list
  Push $2 ; room for a row's text, in pixels
  Push $3 ; the row so far
  Push $4 ; the word so far
  Push $5 ; position in the message
  Push $6 ; one character, then the row with the next word
  Push $7 ; width of that row
  StrCpy $1 0
  ${IfNot} ${Silent}
    FindWindow $1 "#32770" "" $HWNDPARENT
    ${If} $1 <> 0
      GetDlgItem $1 $1 1016
    ${EndIf}
  ${EndIf}
  ${If} $1 = 0
    !insertmacro Say "$0"
  ${Else}
    ; The head: everything before the first colon, or all of it.
    StrCpy $5 0
    ${Do}
      StrCpy $6 $0 1 $5
      ${If} $6 == ""
      ${OrIf} $6 == ":"
        ${Break}
      ${EndIf}
      IntOp $5 $5 + 1
    ${Loop}
    StrCpy $3 $0 $5
    SetDetailsPrint textonly
    DetailPrint "$3"
    SetDetailsPrint listonly
    SendMessage $1 ${LIST_GETCOLUMNWIDTH} 0 0 $2
    IntOp $2 $2 - ${ROW_MARGINS}
    StrCpy $3 ""
    StrCpy $4 ""
    StrCpy $5 0
    ${Do}
      StrCpy $6 $0 1 $5
      IntOp $5 $5 + 1
      ${If} $6 != " "
      ${AndIf} $6 != ""
        StrCpy $4 "$4$6"
        ${Continue}
      ${EndIf}
      ${If} $4 != ""
        ${If} $3 == ""
          StrCpy $6 $4
        ${Else}
          StrCpy $6 "$3 $4"
        ${EndIf}
        SendMessage $1 ${LIST_GETSTRINGWIDTH} 0 "STR:$6" $7
        ${If} $7 > $2
        ${AndIf} $3 != ""
          DetailPrint "$3"
          StrCpy $3 $4
        ${Else}
          StrCpy $3 $6
        ${EndIf}
        StrCpy $4 ""
      ${EndIf}
      StrCpy $6 $0 1 $5
      ${If} $6 == ""
        ${Break}
      ${EndIf}
    ${Loop}
    ${If} $3 != ""
      DetailPrint "$3"
    ${EndIf}
    SetDetailsPrint none
  ${EndIf}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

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
  SetDetailsPrint none
  StrCpy $WasRunning 0
  StrCpy $IsUpdate 0
  StrCpy $PortTaken 0
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    StrCpy $IsUpdate 1
  ${EndIf}

  ; The new program closes the running one (whichever version it is) before anything changes.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\${PROGRAM}" "${EXE}"
  !insertmacro Say "Cerrando ${NAME} si está abierto..."
  !insertmacro AskToQuit "$PLUGINSDIR\${PROGRAM}"
  ${If} ${Errors}
    !insertmacro Fail "No se pudo ejecutar el instalador de ${NAME} en este ordenador."
  ${ElseIf} $0 = ${QUIT_ENDED}
    StrCpy $WasRunning 1
  ${ElseIf} $0 = ${QUIT_OTHER_PROGRAM}
    ; No agent runs (another program holds its port), so its file is free to replace.
    StrCpy $PortTaken 1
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
    !insertmacro Fail "No se ha podido copiar ${NAME} en $INSTDIR. Comprueba que queda espacio en el disco y vuelve a ejecutar este programa."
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

  !insertmacro Say "${NAME} ${VERSION} copiado en $INSTDIR"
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
  ; In KB, as the Apps list shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  SetDetailsPrint none ; GetSize turns the stock lines back on
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${PROGRAM}"

  ; On an update the shop's printer is already set up.
  ${If} $IsUpdate = 0
    ; The program finds the ticket printer (creating its queue when needed) and says how it went.
    ; When it could not, the shop may plug the printer in or switch it on and look again here.
    StrLen $2 "${NOT_SET_UP}"
    ${Do}
      !insertmacro Say "Buscando la impresora de tickets..."
      Delete "$PLUGINSDIR\resultado.txt"
      ExecWait '"$INSTDIR\${PROGRAM}" -setup-printer "$PLUGINSDIR\resultado.txt"'
      Push "$PLUGINSDIR\resultado.txt"
      Call ReadResultText
      ${If} $0 == ""
        ${Break}
      ${EndIf}
      Push $0
      Call SayWrapped
      StrCpy $1 $0 $2
      ${If} $1 != "${NOT_SET_UP}"
        MessageBox MB_OK|MB_ICONINFORMATION "$0" /SD IDOK
        ${Break}
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$0$\r$\n$\r$\n${PRINTER_RETRY}" /SD IDCANCEL IDRETRY lookAgain
      ${Break}
      lookAgain:
    ${Loop}
  ${EndIf}

  ; The agent that was running goes on as log-on would start it.
  ${If} $WasRunning = 1
    !insertmacro Say "Volviendo a abrir ${NAME}..."
    Exec '"$INSTDIR\${PROGRAM}" -background'
  ${EndIf}
  ${If} $PortTaken = 1
    Push "${PORT_TAKEN}"
    Call SayWrapped
    MessageBox MB_OK|MB_ICONEXCLAMATION "${PORT_TAKEN}" /SD IDOK
  ${EndIf}
  !insertmacro Say "Listo."
SectionEnd

Function un.onInit
  ; The program's own rule for its data folder: TaveloVarno in %LOCALAPPDATA%, or in the
  ; temporary folder when that is not set.
  ReadEnvStr $DataDir LOCALAPPDATA
  ${If} $DataDir == ""
    StrCpy $DataDir $TEMP
  ${EndIf}
  StrCpy $DataDir "$DataDir\TaveloVarno"
  StrCpy $DataNote "Tus datos siguen en $DataDir (la vinculación, la impresora elegida y el registro): si vuelves a instalarlo, seguirá como estaba. Puedes borrar esa carpeta a mano si ya no la necesitas."
FunctionEnd

; The running agent is asked to quit (as the installer does) before its files go.
; Another program holding the agent's port means no agent runs: nothing to close.
Section "-un.Tavelo Varno"
  SetDetailsPrint none
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    !insertmacro Say "Cerrando ${NAME} si está abierto..."
    !insertmacro AskToQuit "$INSTDIR\${PROGRAM}"
    ${IfNot} ${Errors}
    ${AndIf} $0 <> ${QUIT_NONE_RUNNING}
    ${AndIf} $0 <> ${QUIT_ENDED}
    ${AndIf} $0 <> ${QUIT_OTHER_PROGRAM}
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
  !insertmacro Say "${NAME} se ha quitado de este ordenador."
SectionEnd

; A program may still hold a file in the data folder (the browser view's own processes, an
; editor): what is said afterwards is what is left on the disk.
Section /o "un.Tus datos (vinculación, impresora, registro)" SecData
  RMDir /r "$DataDir"
  ${If} ${FileExists} "$DataDir\*.*"
    StrCpy $DataNote "No se ha podido borrar del todo la carpeta de datos ($DataDir): algún programa tiene abierto un archivo suyo. Reinicia el ordenador y bórrala a mano."
  ${Else}
    StrCpy $DataNote "También se han borrado tus datos: si vuelves a instalarlo, tendrás que vincularlo de nuevo."
  ${EndIf}
  !insertmacro Say "$DataNote"
SectionEnd
