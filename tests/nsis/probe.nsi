; A silent installer that reads the tag of each payload named in
; payloads.txt beside it (UTF-16LE, one Windows path a line; SELF: the installer
; itself; "R PATH": outputs in $R0 and $R1) with ${ProdTag::Read}, and writes
; "OUTCOME|TEXT" lines to results.txt beside it, in UTF-16LE.
;   makensis -DPRODTAG_EXE=... -DOUTFILE=... probe.nsi
Unicode true
Name "prodtag probe"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent

!include "ProdTag.nsh"

Section
  FileOpen $9 "$EXEDIR\payloads.txt" r
  FileOpen $8 "$EXEDIR\results.txt" w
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
      StrCpy $7 $EXEPATH
    ${EndIf}
    ; "R PATH": the outputs in $R0 and $R1, the registers the include works
    ; with; $0 and $1 must keep what they hold.
    StrCpy $6 $7 2
    ${If} $6 == "R "
      StrCpy $7 $7 "" 2
      StrCpy $0 "kept"
      StrCpy $1 "kept"
      ${ProdTag::Read} $7 $R0 $R1
      FileWriteUTF16LE $8 "$R0|$R1|$0|$1$\r$\n"
    ${Else}
      ${ProdTag::Read} $7 $0 $1
      FileWriteUTF16LE $8 "$0|$1$\r$\n"
    ${EndIf}
  ${Loop}
  FileClose $8
  FileClose $9
SectionEnd
