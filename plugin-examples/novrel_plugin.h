/*
 * The plug-in interface of NovrelQQ机器人.
 *
 * A plug-in is a shared library named NAME.vxp.so placed in the robot's "plugin" folder. It
 * adds one chat command: when a switched-on plug-in's command appears in a message, the robot
 * calls the plug-in and sends back what it answers. The operator switches plug-ins on and off
 * on the plug-in page of the settings window; the switch of NAME.vxp.so is kept in the file
 * plugin/NAME.vxp.so.ini, which holds exactly "1" (on) or "0" (off).
 *
 * Two entry points, exported by name with C linkage and the platform's default calling
 * convention:
 *
 *   const char* info(void);
 *     The plug-in's self-description: seven fields separated by commas,
 *       name,version,author,description,keyword,parameter,end marker
 *     for example "计算器,1.0,Novrel,四则运算,计算,算式,=" (in GBK bytes, see below).
 *       name         shown in the list of plug-ins
 *       version      shown in the list
 *       author       shown in the list
 *       description  what the command does, shown in the function list ("@功能")
 *       keyword      the command: the robot acts on messages that contain it
 *       parameter    the shown name of the argument, or a single space " " for none
 *       end marker   the text that closes the argument, or a single space " " for none
 *     Fields 1 to 6 must not be empty and no field may hold a comma; a library whose text has
 *     another number of fields, or an empty field among the first six, is not listed.
 *
 *   const char* plugmain(const char* argument);
 *     Runs the command and returns the answer; NULL or "" means "no answer" (the robot then
 *     asks the next plug-in). The argument depends on the last two fields:
 *       parameter " " and end marker " ":  always "" (a command without argument);
 *       end marker given:  the text between the keyword and the next end marker (the
 *                          plug-in is called only when that text is not empty);
 *       parameter given, end marker " ":  the rest of the message after the keyword (may
 *                          be "").
 *
 * Text: every text in both directions is GBK (code page 936), zero-terminated. Letter case of
 * ASCII letters does not matter when the robot looks for the keyword and the end marker.
 *
 * Buffers: the argument buffer belongs to the robot and is valid only during the call; copy
 * what you need to keep. The returned buffer belongs to the plug-in: the robot copies the text
 * as soon as the call returns and never frees or changes it, so return a static or
 * plug-in-owned buffer that stays valid until your next call (not a stack buffer).
 *
 * Interface version (optional third entry point):
 *
 *   int abi_version(void);
 *     The version of this interface the plug-in was written for: NOVREL_PLUGIN_ABI_VERSION.
 *     A library without it counts as version 1. A library of a version this robot does not
 *     know is not listed, none of its other entry points is called, and the operator is told
 *     so (a message box in the desktop program, a line on standard error headless).
 *
 * Threads: neither entry point is called on the robot's window thread.
 *   info      is called by whichever thread reads the plugin folder: at start-up the robot's
 *             start-up sequence, later a background thread of the settings window ("刷新").
 *             It may run while plugmain of this or another library is under way, so keep it
 *             free of state that plugmain changes (return a constant text).
 *   plugmain  is called on the robot's message thread (the one that answers messages). Calls
 *             of plugmain never overlap one another, in one library or across libraries: no
 *             locking is needed for state that only plugmain touches. A slow plugmain delays
 *             the robot's answers but never the windows.
 *
 * Life: the robot loads a library on first use and keeps it loaded, so static state survives
 * between calls; it keeps at most 20 libraries loaded and unloads the earliest loaded one
 * first. "刷新" unloads every library and reads the folder anew; a library that is still in a
 * call stays loaded until that call has returned.
 */
#ifndef NOVREL_PLUGIN_H
#define NOVREL_PLUGIN_H

#ifdef __cplusplus
#define NOVREL_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define NOVREL_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#define NOVREL_PLUGIN_ABI_VERSION 1

NOVREL_PLUGIN_EXPORT const char* info(void);
NOVREL_PLUGIN_EXPORT const char* plugmain(const char* argument);
NOVREL_PLUGIN_EXPORT int abi_version(void); /* optional */

#endif
