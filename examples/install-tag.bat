@echo off
rem What an installation script does with prodtag: run it, branch on its exit
rem status, and read the tag line when there is one.
rem   install-tag.bat INPUT [PRODTAG]
rem
rem The tag and the paths are data, never batch code: they are expanded only
rem inside quotes or as FOR variables, with delayed expansion off, so that
rem & | < > ^ ! % and quotes in them stay as they are.
setlocal DisableDelayedExpansion
if "%~1"=="" (
  echo usage: install-tag.bat INPUT [PRODTAG]
  exit /b 2
)
set "INPUT=%~1"
set "PRODTAG=%~2"
if not defined PRODTAG set "PRODTAG=prodtag.exe"

rem A folder of our own for the tag file: no file left by anyone else can
rem pass for the tag, and removing the folder removes whatever was left.
set TRIES=0
:make_folder
set /a TRIES+=1
set "WORK=%TEMP%\prodtag-%RANDOM%%RANDOM%"
mkdir "%WORK%" 2>nul && goto run
if %TRIES% lss 20 goto make_folder
echo cannot make a folder in "%TEMP%" 1>&2
exit /b 1

:run
set "TAGFILE=%WORK%\tag.txt"
"%PRODTAG%" "%INPUT%" "%TAGFILE%"
if errorlevel 1 goto failed
if not exist "%TAGFILE%" goto untagged
rem FOR /F reads the line without its CR LF.
for /f "usebackq delims=" %%L in ("%TAGFILE%") do echo Product tag: %%L
rd /s /q "%WORK%"
exit /b 0

:untagged
rd /s /q "%WORK%"
for /f "delims=" %%I in ("%INPUT%") do echo No product tag in %%I
exit /b 0

:failed
rd /s /q "%WORK%"
echo prodtag failed 1>&2
exit /b 1
