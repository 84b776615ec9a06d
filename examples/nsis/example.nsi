; An installer that reads the product tag stamped into itself and acts on
; each of the three outcomes. Build it with the include and ProdTag.dll from
; the Windows ZIP, from the ZIP's folder (or define PRODTAG_EXE for the
; program-based include):
;   makensis /X"!addincludedir %CD%" examples\example.nsi
; or from a source tree:
;   makensis -NOCD -X"!addincludedir integrations/nsis" -X"!addplugindir /x86-unicode build/windows" examples/nsis/example.nsi
; then sign it if you sign, and stamp the tag as the very last step; the
; signature stays valid:
;   prodtag-stamp example-setup.exe "PROD Example 1.4.2"
; Stamp the same signed build again for each campaign or download
; (examples\stamp-campaign.bat, prodtag-stamp --tags), or stream a stamped
; copy with: prodtag-stamp -o - example-setup.exe "PROD ...".
Unicode true
Name "Example"
!ifndef OUTFILE
  !define OUTFILE "example-setup.exe"
!endif
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Example"

!include "ProdTag.nsh"

Page directory
Page instfiles

Section
  ${ProdTag::Read} "$EXEPATH" $0 $1
  ${If} $0 == tag
    DetailPrint "Product tag: $1"
  ${ElseIf} $0 == none
    ; An untagged installer is a valid one here; another product may insist.
    DetailPrint "This installer carries no product tag."
    StrCpy $1 "untagged"
  ${Else}
    MessageBox MB_ICONSTOP|MB_OK "The product tag of this installer cannot be read: $1" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  SetOutPath $INSTDIR
  ; The tag as UTF-16 text, so that any character in it survives.
  FileOpen $2 "$INSTDIR\product-tag.txt" w
  FileWriteUTF16LE /BOM $2 "$1$\r$\n"
  FileClose $2
SectionEnd
