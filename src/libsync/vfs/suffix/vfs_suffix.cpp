// The suffix virtual-files mode is not built yet; the plug-in image stays empty
// so the loader finds no factory in it and falls back to the plain mode.
