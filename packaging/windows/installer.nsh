; The installer's own steps, around those of CPack's NSIS template
; (cmake/Packaging.cmake defines VELA_VERSION, VELA_VERSION_4, VELA_VENDOR,
; VELA_REGISTRY_KEY and VELA_UNINSTALLER and includes this file):
;   - nothing is installed over, or uninstalled from, a folder that one of the
;     programs runs from (or whose files another program holds): asked to
;     close it (Retry / Cancel), or in a silent run, exit status 2 with nothing
;     changed;
;   - an installed version is removed before the new one is installed, and the
;     install stops if it cannot be;
;   - the Apps and Features entry gets the values Windows reads from it;
;   - the installer and the uninstaller carry a version resource.
!include LogicLib.nsh
!include FileFunc.nsh

!define VELA_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${VELA_REGISTRY_KEY}"

; Explorer's Details tab, for the installer and the uninstaller it writes.
VIProductVersion "${VELA_VERSION_4}"
VIFileVersion "${VELA_VERSION_4}"
VIAddVersionKey /LANG=1033 "ProductName" "Vela Manager"
VIAddVersionKey /LANG=1033 "CompanyName" "${VELA_VENDOR}"
VIAddVersionKey /LANG=1033 "FileDescription" "Vela Manager setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VELA_VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VELA_VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) ${VELA_VENDOR}"

; A program Windows runs, and a DLL it has loaded, cannot be opened for writing
; (nor deleted): a file that can is not in use. Each file of FOLDER\bin is
; tried, so that a DLL another program holds is found as well; the names of
; those in use are left in $R7.
!macro VELA_FILES_IN_USE un
Function ${un}VelaFilesInUse
  StrCpy $R7 ""
  ClearErrors
  FindFirst $R6 $R5 "$R9\bin\*.*"
  ${DoUntil} ${Errors}
    ${If} ${FileExists} "$R9\bin\$R5"
    ${AndIfNot} ${FileExists} "$R9\bin\$R5\*.*"
      ClearErrors
      FileOpen $R8 "$R9\bin\$R5" a
      ${If} ${Errors}
        ${If} $R7 == ""
          StrCpy $R7 "$R5"
        ${Else}
          StrCpy $R7 "$R7, $R5"
        ${EndIf}
      ${Else}
        FileClose $R8
      ${EndIf}
    ${EndIf}
    ClearErrors
    FindNext $R6 $R5
  ${Loop}
  FindClose $R6
FunctionEnd
!macroend

; Push FOLDER; Call [un.]VelaRefuseWhileRunning: returns once none of the
; files in FOLDER\bin is in use. Until then asks to close the program; Cancel,
; or a silent run, ends the installer or uninstaller with exit status 2.
!macro VELA_REFUSE_WHILE_RUNNING un
!insertmacro VELA_FILES_IN_USE "${un}"
Function ${un}VelaRefuseWhileRunning
  Exch $R9
  Push $R8
  Push $R7
  Push $R6
  Push $R5
  check:
    Call ${un}VelaFilesInUse
    StrCmp $R7 "" free
    DetailPrint "In use in $R9\bin: $R7"
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "Vela Manager is running from $R9\bin (its files in use: $R7).$\r$\n$\r$\nClose it, then choose Retry. Cancel stops here and changes nothing." \
      /SD IDCANCEL IDRETRY check
    DetailPrint "Stopped: nothing was changed."
    SetErrorLevel 2
    Quit
  free:
  Pop $R5
  Pop $R6
  Pop $R7
  Pop $R8
  Pop $R9
FunctionEnd
!macroend
!insertmacro VELA_REFUSE_WHILE_RUNNING ""
!insertmacro VELA_REFUSE_WHILE_RUNNING "un."

; Before the files are written: neither this folder nor that of an installed
; version is in use; the installed version is then removed (its uninstaller,
; run in place, returns its exit status).
Function VelaBeforeInstall
  Push $INSTDIR
  Call VelaRefuseWhileRunning
  ReadRegStr $0 HKLM "${VELA_UNINSTALL_KEY}" "UninstallString"
  StrCmp $0 "" done
  ; The value is quoted; older ones were not.
  StrCpy $1 $0 1
  StrCmp $1 '"' 0 +2
    StrCpy $0 $0 "" 1
  StrCpy $1 $0 1 -1
  StrCmp $1 '"' 0 +2
    StrCpy $0 $0 -1
  ${IfNot} ${FileExists} $0
    Goto done
  ${EndIf}
  ${GetParent} $0 $2
  Push $2
  Call VelaRefuseWhileRunning
  ClearErrors
  ExecWait '"$0" /S _?=$2' $3
  ${If} ${Errors}
  ${OrIf} $3 != 0
    DetailPrint "The installed version in $2 could not be removed (status $3)."
    MessageBox MB_OK|MB_ICONSTOP "The installed version of Vela Manager in $2 could not be removed; nothing was installed." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ; Run in place, the uninstaller leaves itself and so its folder.
  Delete $0
  RMDir $2
  SetOutPath "$INSTDIR"
  done:
FunctionEnd

; After the template has written the Apps and Features entry: the values it
; leaves out, and NoModify and NoRepair as the numbers Windows reads.
Function VelaAfterInstall
  WriteRegStr SHCTX "${VELA_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${VELA_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${VELA_UNINSTALLER}.exe" /S'
  WriteRegDWORD SHCTX "${VELA_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${VELA_UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as Apps and Features reads it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${VELA_UNINSTALL_KEY}" "EstimatedSize" $0
FunctionEnd

Function un.VelaBeforeUninstall
  Push $INSTDIR
  Call un.VelaRefuseWhileRunning
FunctionEnd
