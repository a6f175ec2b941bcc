; Halvex's installer and uninstaller.
;
; Built by the Windows builds with makensis and these symbols (-D):
;   VERSION          the program's version, as in Add/Remove Programs
;   VERSION_WORDS    the same as the four numbers of a version resource
;   PROGRAM          the built Halvex.exe
;   README LICENSE   its texts
;   STAND_IN         the stand-in Halvex.dll (simulated boards)
;   STAND_IN_README  its text
;   ICON             the program's icon
;   SOURCE_DIR       the source, whose board code gives the clock range and
;                    whose start-up entry gives its window class, guard time
;                    and result file
;   OUTFILE          the installer to write
;   AMD64            for the x86_64 twin the tests run under wine64; without
;                    it the shipped installer: ANSI x86, which also starts on
;                    Windows 95, 98 and ME, where a Unicode installer does not.

!ifdef AMD64
    Target amd64-unicode
    !define PROGRAMS_FOLDER "$PROGRAMFILES64"
!else
    Unicode false
    !define PROGRAMS_FOLDER "$PROGRAMFILES"
!endif
SetCompressor /SOLID lzma
; The same files give the same installer, byte for byte: no file times in
; its data (a file gets the time it is installed).
SetDateSave off

!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include Sections.nsh
!include MUI2.nsh

; The clock range, the clock offered and the most boards Halvex can list,
; as the board code defines them.
!searchparse /file "${SOURCE_DIR}/board/pll.h" "#define HALVEX_MIN_CLOCK " MIN_CLOCK
!searchparse /file "${SOURCE_DIR}/board/pll.h" "#define HALVEX_MAX_CLOCK " MAX_CLOCK
!searchparse /file "${SOURCE_DIR}/board/pll.h" "constexpr unsigned DEFAULT_CLOCK_MHZ = " DEFAULT_CLOCK ";"
!searchparse /file "${SOURCE_DIR}/board/vsa100.h" "constexpr unsigned DEVICES_PER_BUS = " DEVICES_PER_BUS ";"
!searchparse /file "${SOURCE_DIR}/board/vsa100.h" "constexpr unsigned MAX_BUS_COUNT = " MAX_BUS_COUNT ";"
!define /math BOARD_LIMIT ${MAX_BUS_COUNT} * ${DEVICES_PER_BUS}
; The start-up entry's Halvex, as it defines itself: the class of its hidden
; window, the time a clock it wrote must run before it counts as held, and
; the file beside Halvex.exe in which it says how its last apply went.
!searchparse /file "${SOURCE_DIR}/resident/resident.cpp" 'const char RESIDENT_CLASS[] = "' RESIDENT_CLASS '"'
!searchparse /file "${SOURCE_DIR}/resident/resident.cpp" "constexpr UINT GUARD_SECONDS = " GUARD_SECONDS ";"
!searchparse /file "${SOURCE_DIR}/resident/result_file.cpp" 'const char RESULT_FILE_NAME[] = "' RESULT_FILE '"'
!include texts.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The installer's own memory of the start-up choice, read when installing again.
!define SETTINGS_KEY "Software\${PRODUCT}"
; Where Halvex's start-up guard keeps its record, for the current user: every
; value there is the guard's.
!define GUARD_KEY "${SETTINGS_KEY}\Guard"
!define UNINSTALLER "Uninstall.exe"
; Exit code for a bad /CLOCK, /BOARD or unknown switch, as Halvex.exe's own
; for a bad command line: nothing was installed.
!define EXIT_BAD_SWITCH 4
; Exit code when Halvex is running and the user (or /S) did not close it:
; nothing was changed.
!define EXIT_HALVEX_RUNNING 3
; Exit code when Halvex is installed for all users and this account may not
; change that install: nothing was changed.
!define EXIT_ALL_USERS_INSTALL 5
; The class of Halvex's window, as its resources name it.
!define WINDOW_CLASS "Halvex"

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION} Setup"
UninstallCaption "${PRODUCT} ${VERSION} Uninstall"
BrandingText "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "${PROGRAMS_FOLDER}\${PRODUCT}"
; Administrators get the elevation prompt and install for all users; anyone
; else installs for themselves.
RequestExecutionLevel highest
; A file that cannot be written is retried or ends the installation (exit
; code 2), never skipped: an install missing a file would report success.
AllowSkipFiles off
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_WORDS}"
VIAddVersionKey ProductName "${PRODUCT}"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey FileDescription "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey CompanyName "${PUBLISHER}"
VIAddVersionKey LegalCopyright "Copyright (C) 2026 ${PUBLISHER}"

Var AllUsers          ; 1: all users' folders and HKLM; 0: the current user's and HKCU
Var PreviousFolder    ; where this context's Add/Remove Programs entry says Halvex is, or ""
Var OtherFolder       ; where the other context's entry says it is, or ""
Var StartupOn         ; 1: a start-up shortcut is wanted
Var StartupClock      ; its clock in MHz
Var StartupBoard      ; its board number, or "" for every board
Var StartupArguments  ; the shortcut's arguments for Halvex.exe
Var FinishText
Var NumberText        ; CheckWholeNumber's text, then its number or ""
Var NumberLow
Var NumberHigh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC
!define MUI_FINISHPAGE_NOAUTOCLOSE
!define MUI_UNFINISHPAGE_NOAUTOCLOSE
!define MUI_FINISHPAGE_TEXT "$FinishText"

!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
Page custom StartupPageShow StartupPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE FinishPagePre
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; What the installer puts in a folder, taken away again by the uninstaller
; and, when Halvex moves to another folder, from the folder it leaves, with
; the file in which the start-up entry's Halvex says how its last apply went.
; Files it did not install stay, and so does the folder while it holds any.
!macro RemoveSimulatedBoards FOLDER
    Delete "${FOLDER}\simulated-boards\Halvex.dll"
    Delete "${FOLDER}\simulated-boards\README.txt"
    RMDir "${FOLDER}\simulated-boards"
!macroend
!macro RemoveProgramFiles FOLDER
    Delete "${FOLDER}\Halvex.exe"
    Delete "${FOLDER}\${RESULT_FILE}"
    Delete "${FOLDER}\README.txt"
    Delete "${FOLDER}\LICENSE.txt"
    !insertmacro RemoveSimulatedBoards "${FOLDER}"
    Delete "${FOLDER}\${UNINSTALLER}"
    RMDir "${FOLDER}"
!macroend

!include startup_page.nsh

; The installer's own memory of the start-up choice. The key may also hold
; what Halvex keeps for itself (its guard's record, for one): it goes only
; when nothing is left in it.
!macro RemoveSettings
    DeleteRegValue SHCTX "${SETTINGS_KEY}" "StartupClock"
    DeleteRegValue SHCTX "${SETTINGS_KEY}" "StartupBoard"
    DeleteRegKey /ifempty SHCTX "${SETTINGS_KEY}"
!macroend

; Administrators install for all users, anyone else for themselves
; (SHCTX, $SMSTARTUP and $SMPROGRAMS follow). Wine reports every account as
; an administrator, so the tests make a plain user's install by setting
; HALVEX_SETUP_CONTEXT=user: the variable can only lower the context, and no
; other value does anything.
Function ChooseContext
    UserInfo::GetAccountType
    Pop $0
    ReadEnvStr $1 HALVEX_SETUP_CONTEXT
    StrCpy $AllUsers 0
    ${If} $0 == "Admin"
    ${AndIf} $1 S!= "user"
        StrCpy $AllUsers 1
    ${EndIf}
    Call UseOwnContext
FunctionEnd

Function UseOwnContext
    ${If} $AllUsers == 1
        SetShellVarContext all
    ${Else}
        SetShellVarContext current
    ${EndIf}
FunctionEnd

Function UseOtherContext
    ${If} $AllUsers == 1
        SetShellVarContext current
    ${Else}
        SetShellVarContext all
    ${EndIf}
FunctionEnd

; A running Halvex.exe can be neither replaced nor removed: the user closes
; it first, or nothing is changed. Silent, nothing is changed at once.
!macro CloseHalvexFirst
    ${Do}
        FindWindow $0 "${WINDOW_CLASS}"
        ${IfThen} $0 == 0 ${|} ${ExitDo} ${|}
        ${If} ${Cmd} `MessageBox MB_ICONEXCLAMATION|MB_RETRYCANCEL "${TEXT_HALVEX_RUNNING}" /SD IDCANCEL IDCANCEL`
            SetErrorLevel ${EXIT_HALVEX_RUNNING}
            Quit
        ${EndIf}
    ${Loop}
!macroend

; The start-up entry's Halvex stays, hidden, for the whole session, and
; keeps Halvex.exe in use: it is ended before Halvex.exe is replaced or
; removed, by Halvex's own /stop, which waits until it has gone. Any
; installed copy that starts can give it: one with its Halvex.dll beside it
; (without, Windows would stop to say the library is missing). One that does
; not end stops the installer as Halvex's window does. (The uninstaller has
; only its own folder: the other two are empty there.)
!macro StopResidentWith FOLDER
    FindWindow $0 "${RESIDENT_CLASS}"
    ${If} $0 != 0
    ${AndIf} "${FOLDER}" != ""
    ${AndIf} ${FileExists} "${FOLDER}\Halvex.exe"
    ${AndIf} ${FileExists} "${FOLDER}\Halvex.dll"
        DetailPrint "${TEXT_ENDING_RESIDENT}"
        ExecWait '"${FOLDER}\Halvex.exe" /stop'
    ${EndIf}
!macroend
!macro EndResident
    !insertmacro StopResidentWith "$INSTDIR"
    !insertmacro StopResidentWith "$PreviousFolder"
    !insertmacro StopResidentWith "$OtherFolder"
    ${Do}
        FindWindow $0 "${RESIDENT_CLASS}"
        ${IfThen} $0 == 0 ${|} ${ExitDo} ${|}
        ${If} ${Cmd} `MessageBox MB_ICONEXCLAMATION|MB_RETRYCANCEL "${TEXT_RESIDENT_RUNNING}" /SD IDCANCEL IDCANCEL`
            SetErrorLevel ${EXIT_HALVEX_RUNNING}
            Quit
        ${EndIf}
    ${Loop}
!macroend

Section "${TEXT_PROGRAM_SECTION}" SecProgram
    SectionIn RO
    !insertmacro EndResident
    SetOutPath "$INSTDIR"
    File "/oname=Halvex.exe" "${PROGRAM}"
    File "/oname=README.txt" "${README}"
    File "/oname=LICENSE.txt" "${LICENSE}"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    CreateShortcut "$SMPROGRAMS\${MENU_LINK}" "$INSTDIR\Halvex.exe" "" "$INSTDIR\Halvex.exe" 0 \
        SW_SHOWNORMAL "" "${TEXT_MENU_LINK_COMMENT}"
SectionEnd

; Never beside Halvex.exe, where the hardware-access package's library goes.
Section /o "${TEXT_SIMULATED_SECTION}" SecSimulated
    SetOutPath "$INSTDIR\simulated-boards"
    File "/oname=Halvex.dll" "${STAND_IN}"
    File "/oname=README.txt" "${STAND_IN_README}"
SectionEnd

Section "-Start-up and registration"
    ${IfNot} ${SectionIsSelected} ${SecSimulated}
        !insertmacro RemoveSimulatedBoards "$INSTDIR"
    ${EndIf}
    ${If} $PreviousFolder != ""
    ${AndIf} $PreviousFolder != $INSTDIR
        !insertmacro RemoveProgramFiles "$PreviousFolder"
    ${EndIf}
    ; An install in the other context goes: its files, entry, shortcuts and
    ; settings.
    ${If} $OtherFolder != ""
    ${AndIf} $OtherFolder != $INSTDIR
        !insertmacro RemoveProgramFiles "$OtherFolder"
    ${EndIf}
    Call UseOtherContext
    ${If} $OtherFolder != ""
        Delete "$SMPROGRAMS\${MENU_LINK}"
        DeleteRegKey SHCTX "${UNINSTALL_KEY}"
        !insertmacro RemoveSettings
    ${EndIf}

    ; Exactly one start-up entry: whatever there was goes, in both contexts,
    ; then the one chosen.
    Delete "$SMSTARTUP\${STARTUP_LINK}"
    Call UseOwnContext
    Delete "$SMSTARTUP\${STARTUP_LINK}"
    ${If} $StartupOn == 1
        SetOutPath "$INSTDIR"
        CreateShortcut "$SMSTARTUP\${STARTUP_LINK}" "$INSTDIR\Halvex.exe" "$StartupArguments" \
            "$INSTDIR\Halvex.exe" 0 SW_SHOWMINIMIZED "" "${TEXT_STARTUP_LINK_COMMENT}"
        DetailPrint "${TEXT_STARTUP_DETAIL}"
        WriteRegStr SHCTX "${SETTINGS_KEY}" "StartupClock" "$StartupClock"
        WriteRegStr SHCTX "${SETTINGS_KEY}" "StartupBoard" "$StartupBoard"
    ${Else}
        !insertmacro RemoveSettings
    ${EndIf}

    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Halvex.exe,0"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
    SectionGetSize ${SecProgram} $0
    ${If} ${SectionIsSelected} ${SecSimulated}
        SectionGetSize ${SecSimulated} $1
        IntOp $0 $0 + $1
    ${EndIf}
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "${TEXT_PROGRAM_DESCRIPTION}"
    !insertmacro MUI_DESCRIPTION_TEXT ${SecSimulated} "${TEXT_SIMULATED_DESCRIPTION}"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
    Call ReadSwitches
    !insertmacro CloseHalvexFirst
    Call ChooseContext

    ; An earlier install is looked for in both contexts: one made in the
    ; other is replaced by this one, so that there is one entry and one
    ; start-up shortcut. A plain user who cannot change an all-users install
    ; (writing its entry back as it is fails) is told, and nothing changes.
    ReadRegStr $PreviousFolder SHCTX "${UNINSTALL_KEY}" "InstallLocation"
    Call UseOtherContext
    ReadRegStr $OtherFolder SHCTX "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $OtherFolder != ""
        ClearErrors
        ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "DisplayName"
        WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" $0
        ${If} ${Errors}
            MessageBox MB_ICONSTOP|MB_OK "${TEXT_ALL_USERS_INSTALL}" /SD IDOK
            SetErrorLevel ${EXIT_ALL_USERS_INSTALL}
            Quit
        ${EndIf}
    ${EndIf}
    Call UseOwnContext

    ; Installing again goes to the same folder unless /D= says otherwise; the
    ; other context's folder is not this context's place.
    ${If} $INSTDIR == "${PROGRAMS_FOLDER}\${PRODUCT}"
        ${If} $PreviousFolder != ""
            StrCpy $INSTDIR $PreviousFolder
        ${ElseIf} $AllUsers == 0
        ${AndIf} $LOCALAPPDATA != ""
            StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT}"
        ${EndIf}
    ${EndIf}

    ; What the earlier install had is offered again: from this context's,
    ; else from the other's.
    StrCpy $0 $PreviousFolder
    ${If} $0 == ""
        StrCpy $0 $OtherFolder
        ${IfThen} $0 != "" ${|} Call UseOtherContext ${|}
    ${EndIf}
    ${IfThen} $0 == "" ${|} StrCpy $0 $INSTDIR ${|}
    ${If} ${FileExists} "$0\simulated-boards\Halvex.dll"
        !insertmacro SelectSection ${SecSimulated}
    ${EndIf}
    Call ReadCurrentChoice
    Call UseOwnContext
    ${If} $SwitchClock != ""
        StrCpy $StartupOn 1
        StrCpy $StartupClock $SwitchClock
        StrCpy $StartupBoard $SwitchBoard
    ${EndIf}
    Call ComposeStartupArguments
FunctionEnd

Function FinishPagePre
    ${If} ${FileExists} "$INSTDIR\Halvex.dll"
        StrCpy $FinishText "${TEXT_FINISH_READY}"
    ${Else}
        StrCpy $FinishText "${TEXT_FINISH_NEEDS_DRIVER}"
        ${If} ${SectionIsSelected} ${SecSimulated}
            StrCpy $FinishText "$FinishText${TEXT_FINISH_SIMULATED}"
        ${EndIf}
    ${EndIf}
    ${If} $StartupOn == 1
        StrCpy $FinishText "$FinishText${TEXT_FINISH_STARTUP}"
    ${EndIf}
FunctionEnd

; The uninstaller works in the context its installer chose: all users when
; the all-users entry names this folder.
Function un.onInit
    !insertmacro CloseHalvexFirst
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == $INSTDIR
        SetShellVarContext all
    ${Else}
        SetShellVarContext current
    ${EndIf}
FunctionEnd

Section "Uninstall"
    !insertmacro EndResident
    Delete "$SMSTARTUP\${STARTUP_LINK}"
    Delete "$SMPROGRAMS\${MENU_LINK}"
    !insertmacro RemoveProgramFiles "$INSTDIR"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
    !insertmacro RemoveSettings
    DeleteRegKey HKCU "${GUARD_KEY}"
    DeleteRegKey /ifempty HKCU "${SETTINGS_KEY}"
    ${If} ${FileExists} "$INSTDIR\*.*"
        DetailPrint "${TEXT_FOLDER_KEPT}"
    ${EndIf}
SectionEnd
