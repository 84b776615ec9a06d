; A silent installer that reads its own tag CALLS times in a loop with
; ${ProdTag::Read}, as an installer that calls the plugin often would, and
; writes to calls.txt beside it: the number of calls that gave anything but
; the tag "PROD calls 1.0", then the process's private memory in KiB after
; call 1,000 and after the last call.
;   makensis -DOUTFILE=... -DCALLS=N calls.nsi
Unicode true
Name "prodtag calls"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent

!include "ProdTag.nsh"

; The process's private memory in KiB, into OUT: PROCESS_MEMORY_COUNTERS'
; PagefileUsage, the commit charge (Wine fills in the plain structure only,
; and counts the process's anonymous memory there). Uses $R8 and $R9.
!macro PrivateKiB OUT
  System::Call "*(i 40, i, i, i, i, i, i, i, i, i) p .R9"
  System::Call "kernel32::K32GetProcessMemoryInfo(p -1, p R9, i 40) i .R8"
  System::Call "*$R9(i, i, i, i, i, i, i, i, i .R8, i)"
  System::Free $R9
  IntOp ${OUT} $R8 / 1024
!macroend

Section
  StrCpy $2 0  ; calls made
  StrCpy $3 0  ; calls that gave anything but the tag
  StrCpy $4 0  ; private memory after call 1,000
  ${Do}
    ${ProdTag::Read} "$EXEPATH" $0 $1
    IntOp $2 $2 + 1
    ${If} "$0|$1" S!= "tag|PROD calls 1.0"
      IntOp $3 $3 + 1
    ${EndIf}
    ${If} $2 = 1000
      !insertmacro PrivateKiB $4
    ${EndIf}
  ${LoopUntil} $2 >= ${CALLS}
  !insertmacro PrivateKiB $5
  FileOpen $6 "$EXEDIR\calls.txt" w
  FileWrite $6 "$3 $4 $5"
  FileClose $6
SectionEnd
