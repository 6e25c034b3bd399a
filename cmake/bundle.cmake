# The shippable folder, build/bundle: quorvi.exe, the engine and plugin DLLs, data/.
