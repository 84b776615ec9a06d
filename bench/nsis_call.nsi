; Times ${ProdTag::Read} in a silent installer: the first call, which also
; unpacks what the include carries, then the mean of CALLS more, each from
; QueryPerformanceCounter around the calls. Writes "FIRST_US MEAN_US" to
; times.txt beside it. With -DNO_READ it reads nothing: the installer without
; the include, for its size. The uninstaller reads the tag too, as an
; installer that reads it on both ways would, unless -DINSTALLER_ONLY.
;   makensis [-DPRODTAG_EXE=...] [-DNO_READ] [-DINSTALLER_ONLY] -DOUTFILE=... -DCALLS=N nsis_call.nsi
Unicode true
Name "prodtag bench"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent
SilentUnInstall silent

!ifndef NO_READ
  !include "ProdTag.nsh"
!endif

!macro Now OUT
  System::Call "kernel32::QueryPerformanceCounter(*l .${OUT})"
!macroend

; Microseconds from START to END over COUNT calls, into OUT.
!macro Microseconds START END COUNT OUT
  System::Call "kernel32::QueryPerformanceFrequency(*l .r9)"
  System::Int64Op ${END} - ${START}
  Pop ${OUT}
  System::Int64Op ${OUT} * 1000000
  Pop ${OUT}
  System::Int64Op ${OUT} / $9
  Pop ${OUT}
  System::Int64Op ${OUT} / ${COUNT}
  Pop ${OUT}
!macroend

Section
!ifndef NO_READ
  !insertmacro Now r2
  ${ProdTag::Read} "$EXEPATH" $0 $1
  !insertmacro Now r3
  StrCpy $5 0
  ${Do}
    ${ProdTag::Read} "$EXEPATH" $0 $1
    IntOp $5 $5 + 1
  ${LoopUntil} $5 >= ${CALLS}
  !insertmacro Now r4
  !insertmacro Microseconds $2 $3 1 $6
  !insertmacro Microseconds $3 $4 ${CALLS} $7
  FileOpen $8 "$EXEDIR\times.txt" w
  FileWrite $8 "$6 $7 $0"
  FileClose $8
!endif
  WriteUninstaller "$EXEDIR\uninstall.exe"
SectionEnd

Section Uninstall
!ifndef NO_READ & INSTALLER_ONLY
  ${ProdTag::Read} "$EXEPATH" $0 $1
!endif
SectionEnd
