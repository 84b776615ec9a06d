; ProdTag.nsh: reads a product tag from an NSIS 3 (Unicode) installer or
; uninstaller.
;
;   !include "ProdTag.nsh"   ; with ProdTag.dll beside it, or !addincludedir
;   ...
;   ${ProdTag::Read} "$EXEPATH" $0 $1
;
; The first output is one of three outcomes, the second goes with it:
;
;   outcome   text
;   tag       the tag, decoded from UTF-8, without its CR LF
;   none      empty: the file's last 100 bytes hold no marker
;   error     the message that prodtag prints after "Error: ", decoded from
;             UTF-8 like the tag (or why prodtag.exe did not run)
;
; The outputs may be any registers or variables; no other register changes.
;
; By default the tag is read by the plugin ProdTag.dll, which makensis finds
; beside this file: in the installer's own process, with prodtag's own code,
; so with its results case for case, and without a process, a console or a
; file of its own. A tag longer than the installer's strings (1024 units in
; the usual NSIS build; a tag holds at most 100 bytes) is an error, not a cut
; tag.
;
; For an installer that cannot load plugins, define PRODTAG_EXE before the
; include, the path where makensis finds prodtag.exe:
;
;   !define PRODTAG_EXE "path\to\prodtag.exe"
;
; The include then carries prodtag.exe into $PLUGINSDIR and runs it there
; hidden, its error line captured; every call uses a tag file of its own,
; made fresh and removed afterwards, so a tag file left by an earlier call or
; run can never pass for the current one.
;
; A tag meant to hold "%" must hold "%%": prodtag writes the tag as a format
; text, where "%%" stands for "%" and any other "%" is an error.

!ifndef PRODTAG_NSH_INCLUDED
!define PRODTAG_NSH_INCLUDED

!include LogicLib.nsh
!include Util.nsh

!ifndef NSIS_UNICODE
  !error "ProdTag.nsh needs a Unicode installer (Unicode true)"
!endif

!ifndef PRODTAG_EXE

!addplugindir /x86-unicode "${__FILEDIR__}"

; The plugin takes the file from the stack and puts back the text, then the
; outcome on top.
!macro ProdTag::Read FILE OUTCOME TEXT
  Push `${FILE}`
  ProdTag::Read
  Pop ${OUTCOME}
  Pop ${TEXT}
!macroend
!define ProdTag::Read `!insertmacro ProdTag::Read`

!else

!macro ProdTag::Read FILE OUTCOME TEXT
  Push `${FILE}`
  ${CallArtificialFunction} ProdTag::ReadFunction
  Pop ${TEXT}
  Pop ${OUTCOME}
!macroend
!define ProdTag::Read `!insertmacro ProdTag::Read`

; In: the file's path on the stack. Out: the outcome, then the text on top.
; $R0 the file, then the outcome; $R1 the text; $R2 the tag file; $R3 the
; program's status; $R4 to $R6 scratch.
!macro ProdTag::ReadFunction
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6

  InitPluginsDir
  File "/oname=$PLUGINSDIR\prodtag.exe" "${PRODTAG_EXE}"
  ; A fresh name: GetTempFileName makes the file, and prodtag must find none
  ; there, or a file left from before would look like a tag.
  GetTempFileName $R2 $PLUGINSDIR
  Delete $R2

  nsExec::ExecToStack `"$PLUGINSDIR\prodtag.exe" "$R0" "$R2"`
  Pop $R3  ; the exit status, or "error" or "timeout"
  Pop $R1  ; standard output and error

  ${If} $R3 == 0
    ${If} ${FileExists} $R2
      StrCpy $R0 tag
      !insertmacro ProdTag::ReadUtf8Line $R2 $R1
      ${If} $R1 == ""
        StrCpy $R0 error
        StrCpy $R1 "the tag file could not be read"
      ${EndIf}
    ${Else}
      StrCpy $R0 none
      StrCpy $R1 ""
    ${EndIf}
  ${ElseIf} $R3 == error
    StrCpy $R0 error
    StrCpy $R1 "prodtag.exe could not be started"
  ${Else}
    StrCpy $R0 error
    StrCpy $R4 $R1 7
    ${If} $R4 == "Error: "
      StrCpy $R1 $R1 "" 7
    ${EndIf}
    !insertmacro ProdTag::RedecodeUtf8 $R1
    ; the line end: CR LF
    ${Do}
      StrCpy $R4 $R1 1 -1
      ${If} $R4 == "$\n"
      ${OrIf} $R4 == "$\r"
        StrCpy $R1 $R1 -1
      ${Else}
        ${Break}
      ${EndIf}
    ${Loop}
  ${EndIf}
  Delete $R2

  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  ; The stack holds the caller's $R0 and $R1; hand back the outcome and the
  ; text in their place.
  Exch $R1
  Exch
  Exch $R0
  Exch
!macroend

; Reads the tag line of TAGFILE into OUT, decoded from UTF-8, without its
; CR LF: FileRead would decode it in the system's code page. OUT is empty
; when the file cannot be read. Uses $R3 to $R6.
!macro ProdTag::ReadUtf8Line TAGFILE OUT
  StrCpy ${OUT} ""
  ClearErrors
  FileOpen $R3 ${TAGFILE} r
  ${IfNot} ${Errors}
    ; A tag line is at most 102 bytes: at most 100 bytes of tag, then CR LF.
    System::Alloc 104
    Pop $R4
    System::Call "kernel32::ReadFile(p R3, p R4, i 104, *i .R5, p 0)"
    FileClose $R3
    IntOp $R5 $R5 - 2
    ${If} $R5 > 0
      !insertmacro ProdTag::DecodeUtf8 $R4 $R5 ${OUT}
    ${EndIf}
    System::Free $R4
  ${EndIf}
!macroend

; nsExec decodes the program's output in the system's code page, but the
; error line is UTF-8 (a name in it, say): turn TEXT back into those bytes and
; decode them as UTF-8, unless they are not well-formed UTF-8, which leaves
; TEXT as it was. Uses $R4 to $R6.
!macro ProdTag::RedecodeUtf8 TEXT
  System::Alloc 4096
  Pop $R4
  Push ${TEXT}
  System::Call "kernel32::WideCharToMultiByte(i 0, i 0, w s, i -1, p R4, i 4096, p 0, p 0) i .R5"
  ${If} $R5 > 0
    !insertmacro ProdTag::DecodeUtf8 $R4 $R5 ${TEXT}
  ${EndIf}
  System::Free $R4
!macroend

; Decodes COUNT bytes of UTF-8 at the address BYTES into OUT; OUT keeps what
; it holds when they are not well-formed UTF-8. Uses $R5 and $R6.
!macro ProdTag::DecodeUtf8 BYTES COUNT OUT
  IntOp $R6 ${COUNT} * 2
  System::Alloc $R6
  Pop $R6
  ; MB_ERR_INVALID_CHARS (8): refuse anything that is not UTF-8. A UTF-8
  ; sequence never gives more UTF-16 units than it has bytes.
  System::Call "kernel32::MultiByteToWideChar(i 65001, i 8, p ${BYTES}, i ${COUNT}, p R6, i ${COUNT}) i .R5"
  ${If} $R5 > 0
    System::Call "*$R6(&w$R5 .s)"
    Pop ${OUT}
  ${EndIf}
  System::Free $R6
!macroend

!endif ; PRODTAG_EXE

!endif
