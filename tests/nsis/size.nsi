; The smallest installer that reads its own tag with ${ProdTag::Read}, and,
; without READ_TAG, the same installer that does not: the two differ by what
; the plugin costs an installer.
;   makensis [-DREAD_TAG] -DOUTFILE=... size.nsi
Unicode true
Name "prodtag size"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent

!include "ProdTag.nsh"

Section
!ifdef READ_TAG
  ${ProdTag::Read} "$EXEPATH" $0 $1
!endif
SectionEnd
