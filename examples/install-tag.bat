@echo off
rem What an installation script does with prodtag: run it, branch on its exit
rem status, and read the tag line when there is one.
rem   install-tag.bat INPUT [PRODTAG]
setlocal
if "%~1"=="" (
  echo usage: install-tag.bat INPUT [PRODTAG]
  exit /b 2
)
set "PRODTAG=%~2"
if "%PRODTAG%"=="" set "PRODTAG=prodtag.exe"
set "TAGFILE=%TEMP%\prodtag-%RANDOM%%RANDOM%.txt"
if exist "%TAGFILE%" del "%TAGFILE%"

"%PRODTAG%" "%~1" "%TAGFILE%"
if errorlevel 1 (
  echo prodtag failed 1>&2
  exit /b 1
)
if not exist "%TAGFILE%" (
  echo No product tag in %~1
  exit /b 0
)
set /p TAG=<"%TAGFILE%"
del "%TAGFILE%"
echo Product tag: %TAG%
