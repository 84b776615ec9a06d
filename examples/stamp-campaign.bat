@echo off
rem A release step: stamps one signed installer with each tag of a campaign
rem list, then checks every copy.
rem   stamp-campaign.bat SIGNED.exe LIST.txt OUTDIR [PRODTAG-STAMP]
rem
rem LIST is a UTF-8 file of lines NAME, a tab, TAG (examples\campaigns.txt);
rem each copy is OUTDIR\setup-NAME.exe. Save it without a BOM: the stamper
rem skips one, cmd does not, and the first line's check would then fail.
rem
rem The list reaches prodtag-stamp as a file, never through cmd. cmd reads a
rem file with FOR /F in a code page of its own (the ANSI one under Wine),
rem where each character beyond ASCII of a UTF-8 tag becomes two or three
rem others (an e with an acute accent: A with a tilde, then the copyright
rem sign); --tags reads the list as UTF-8
rem whatever the code page.
rem
rem The check reads the list with FOR /F, so each TAG reaches --expect as cmd
rem decoded it: exactly for a tag in ASCII, and for others where cmd reads
rem the list as UTF-8 after the chcp 65001 below (Wine's cmd does not).
rem Elsewhere such a tag arrives changed and its check fails: the
rem check never passes a copy whose tag differs from the list. A tag that
rem holds a double quote cannot be passed through cmd at all; its copy is
rem stamped right, and its check fails.
rem
rem "if errorlevel" rather than "||": Wine's cmd runs what follows "||" after
rem a success too.
setlocal DisableDelayedExpansion
if "%~3"=="" (
  echo usage: stamp-campaign.bat SIGNED.exe LIST.txt OUTDIR [PRODTAG-STAMP]
  exit /b 2
)
set "SIGNED=%~1"
set "LIST=%~2"
set "OUT=%~3"
set "STAMPER=%~4"
if not defined STAMPER set "STAMPER=prodtag-stamp.exe"
if not exist "%OUT%\" mkdir "%OUT%"
if not exist "%OUT%\" exit /b 1

rem Every line is checked, and its copy planned, before the first copy is
rem written: a refused line writes nothing, and the error line names it.
"%STAMPER%" --tags "%LIST%" -o "%OUT%\setup-{name}.exe" "%SIGNED%"
if errorlevel 1 exit /b 1

rem The code page to go back to: the number at the end of chcp's line.
set "CODEPAGE="
for /f "tokens=2 delims=:" %%C in ('chcp') do set "CODEPAGE=%%C"
chcp 65001 >nul 2>&1

rem The tab is the one delimiter: a TAG keeps its blanks, and every character
rem of it stays data (FOR variables are not expanded again).
set FAILED=0
for /f "usebackq tokens=1,* delims=	" %%N in ("%LIST%") do (
  "%STAMPER%" --expect "%OUT%\setup-%%N.exe" "%%O"
  if errorlevel 1 set FAILED=1
)

if defined CODEPAGE chcp %CODEPAGE% >nul 2>&1
if %FAILED%==1 (
  echo a copy does not hold its tag: see the lines above 1>&2
  exit /b 1
)
echo every copy holds its tag
exit /b 0
