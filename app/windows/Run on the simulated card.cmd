@echo off
rem Starts wdgkeeper on the simulated card in this folder. The program
rem looks for QUBWDG.dll beside itself first: with the card maker's DLL there,
rem that card is used instead.
setlocal
set "PATH=%~dp0;%PATH%"
start "" "%~dp0..\wdgkeeper.exe"
