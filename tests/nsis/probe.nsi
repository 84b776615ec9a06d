; A silent installer that reads the tag of each payload named in
; payloads.txt beside it (UTF-16LE, one Windows path a line; SELF: the installer
; itself; "R PATH": outputs in $R0 and $R1) with ${ProdTag::Read}, and writes
; "OUTCOME|TEXT" lines to results.txt beside it, in UTF-16LE; a line ends in
; "|registers changed" when a register other than the outputs changed. It
; also writes uninstall.exe beside it, which does the same, run with
; _?=FOLDER, in FOLDER, into results-uninstall.txt.
;   makensis [-DPRODTAG_EXE=...] -DOUTFILE=... probe.nsi
Unicode true
Name "prodtag probe"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent
SilentUnInstall silent

!include "ProdTag.nsh"

Var before
Var after

; Every register, less the two named.
!macro Registers OUT SKIP1 SKIP2
  StrCpy ${OUT} ""
  !insertmacro Register ${OUT} $0 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $1 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $2 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $3 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $4 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $5 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $6 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $7 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $8 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $9 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $R0 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $R1 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $R2 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $R3 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $R4 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $R5 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $R6 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $R7 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $R8 ${SKIP1} ${SKIP2}
  !insertmacro Register ${OUT} $R9 ${SKIP1} ${SKIP2}
!macroend
!macro Register OUT REG SKIP1 SKIP2
  !if "${REG}" != "${SKIP1}"
    !if "${REG}" != "${SKIP2}"
      StrCpy ${OUT} "${OUT}|${REG}"
    !endif
  !endif
!macroend

!macro Probe FOLDER SELF RESULTS
  FileOpen $9 "${FOLDER}\payloads.txt" r
  FileOpen $8 "${FOLDER}\${RESULTS}" w
  StrCpy $2 two
  StrCpy $3 three
  StrCpy $R5 "r five"
  StrCpy $R9 "r nine"
  ${Do}
    ClearErrors
    FileReadUTF16LE $9 $7
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ${Do}
      StrCpy $6 $7 1 -1
      ${If} $6 == "$\n"
      ${OrIf} $6 == "$\r"
        StrCpy $7 $7 -1
      ${Else}
        ${Break}
      ${EndIf}
    ${Loop}
    ${If} $7 == SELF
      StrCpy $7 "${SELF}"
    ${EndIf}
    ; "R PATH": the outputs in $R0 and $R1, the registers the program-based
    ; include works with; $0 and $1 must keep what they hold.
    StrCpy $6 $7 2
    ${If} $6 == "R "
      StrCpy $7 $7 "" 2
      StrCpy $0 "kept"
      StrCpy $1 "kept"
      !insertmacro Registers $before $R0 $R1
      ${ProdTag::Read} $7 $R0 $R1
      !insertmacro Registers $after $R0 $R1
      StrCpy $6 "$R0|$R1|$0|$1"
    ${Else}
      !insertmacro Registers $before $0 $1
      ${ProdTag::Read} $7 $0 $1
      !insertmacro Registers $after $0 $1
      StrCpy $6 "$0|$1"
    ${EndIf}
    ${If} $before != $after
      StrCpy $6 "$6|registers changed"
    ${EndIf}
    FileWriteUTF16LE $8 "$6$\r$\n"
  ${Loop}
  FileClose $8
  FileClose $9
!macroend

Section
  !insertmacro Probe $EXEDIR $EXEPATH results.txt
  WriteUninstaller "$EXEDIR\uninstall.exe"
SectionEnd

Section Uninstall
  !insertmacro Probe $INSTDIR $EXEPATH results-uninstall.txt
SectionEnd
