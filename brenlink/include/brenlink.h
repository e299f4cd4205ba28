/*
 * brenlink: the C interface of the Brennik USB-to-I2C bridge library.
 *
 * This header is the contract between the library and its callers: what a
 * vendor's library must do to drop in, and what a caller may rely on. The
 * console binds the nine operations at run time by the ordinals below, so
 * any library that exports these ordinals with these contracts drops in
 * unchanged.
 *
 * Binding. A Windows library exports each operation by ordinal (1, 2, 3, 4,
 * 8, 9, 11, 12, 13) and by its plain name (BrenlinkOpenAll, ...), with the
 * platform's DLL calling convention (WINAPI: stdcall on 32-bit Windows, the
 * one convention on 64-bit). Ours is built from brenlink.def. On Linux
 * brenlink is linked into the program (quendal-cli) and the nine operations
 * are called by these names, with the same contracts.
 *
 * Handles. A BRENLINK_HANDLE names one opened bridge. It is valid from the
 * BrenlinkOpenAll that opened the bridge until BrenlinkCloseAll; after that
 * it is stale. Every operation that takes a handle accepts null, a stale
 * handle and a value it never gave, and then does nothing and gives its
 * failure value; none of them is ever dereferenced by the caller, and ours
 * are tokens, not pointers, so a stale one finds nothing even after a new
 * BrenlinkOpenAll.
 *
 * Failure values. No operation throws, ends the process or lets any other
 * error cross this boundary: a failure gives 0, NULL or FALSE as said below.
 * Ours writes one line on the debug-output channel (and the trace, when one
 * is on) when something inside it failed unexpectedly.
 *
 * BOOL results are TRUE (1) when the operation was done on an open bridge,
 * FALSE (0) otherwise; callers may ignore them, as the console does.
 *
 * Threads. Every operation may be called from any thread; the library keeps
 * its own state whole by serialising the calls. A report and its reply are
 * not paired by the library: the next BrenlinkReadReport on a bridge fetches
 * the reply to the report last written to it, whoever wrote it, so a caller
 * keeps each bridge's exchanges on one thread at a time. A BrenlinkReadReport
 * that waits out its timeout does not hold up calls on other bridges.
 *
 * Reports. A bridge exchanges fixed-size reports on interface 1: 8 bytes for
 * the product ids 0x1500 (Brennik-A), 0x1501 (Brennik-B) and 0x158A
 * (Brennik-BX), 64 bytes for 0x1503 (Brennik-C). Byte 0 is the report kind
 * (0x01 I2C enable, 0x02 I2C write, 0x03 I2C read); their layouts belong to
 * the bridge, not to this interface (see brenlink/README.md). Each report
 * written gets at most one reply, fetched by the next read; a reply not read
 * is dropped when the next report is written.
 */
#ifndef BRENLINK_H
#define BRENLINK_H

#ifdef _WIN32
#include <windows.h>
#else
#include <stdint.h>
typedef uint32_t ULONG;
typedef int32_t BOOL;
typedef char CHAR;
typedef CHAR *PCHAR;
typedef uint16_t WCHAR;
typedef WCHAR *PWCHAR;
#ifndef WINAPI
#define WINAPI
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void *BRENLINK_HANDLE;

/* Length of the serial-number buffer, in UTF-16 units, terminator included. */
#define BRENLINK_SERIAL_UNITS 10

/*
 * Opens every bridge the library can reach and gives the handle of the
 * first (number 1), or NULL when there is none. Called again while bridges
 * are open (the console does so at every search), it opens what is new,
 * keeps what is open, and gives the same handles for the bridges still
 * there; a bridge unplugged since is no longer numbered. A bridge newly
 * opened starts with the default read timeout of 1000 ms.
 */
BRENLINK_HANDLE WINAPI BrenlinkOpenAll(void);                                                  /* ordinal 1 */

/*
 * Closes every bridge the last BrenlinkOpenAll opened, when `first` is a
 * handle of an open bridge (the console passes what BrenlinkOpenAll gave).
 * With NULL, a stale handle or one it never gave it does nothing, so a
 * second call does nothing. Afterwards every handle is stale.
 */
void            WINAPI BrenlinkCloseAll(BRENLINK_HANDLE first);                                /* ordinal 2 */

/*
 * Puts the bridge's next report, the reply to the report last written, into
 * `buffer` (at least `length` bytes) and gives the number of bytes read: the
 * bridge's report size on success. When no reply comes it waits until the
 * bridge's read timeout has passed and gives fewer bytes than asked (0). A
 * bridge unplugged while in use gives 0 at once. NULL buffer, or a handle
 * that is not open: 0 at once. `iface` is the bridge's interface, 1 for I2C.
 */
ULONG           WINAPI BrenlinkReadReport(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length);  /* ordinal 3 */

/*
 * Sends one report of `length` bytes from `buffer` on interface `iface` and
 * gives the number of bytes written: `length` on success. A length other than
 * the bridge's report size is not written (0). NULL buffer, a handle that is
 * not open, or an unplugged bridge: 0 at once.
 */
ULONG           WINAPI BrenlinkWriteReport(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length); /* ordinal 4 */

/*
 * The number of bridges the last BrenlinkOpenAll opened (0 after
 * BrenlinkCloseAll, or when it gave NULL). Callers trust no count above
 * 1024: the console asks only bridges 1 to 1024 of a larger one.
 */
ULONG           WINAPI BrenlinkDeviceCount(void);                                              /* ordinal 8 */

/*
 * The handle of bridge `number`, counted from 1 up to BrenlinkDeviceCount(),
 * in the library's own stable order (the order the console lists them in);
 * NULL for 0 or a number past the count.
 */
BRENLINK_HANDLE WINAPI BrenlinkDeviceByNumber(ULONG number);                                   /* ordinal 9 */

/*
 * The bridge's USB product id, the same at every call while it is open; 0 for
 * a handle that is not open. The product id decides the report size (above).
 */
ULONG           WINAPI BrenlinkProductId(BRENLINK_HANDLE bridge);                              /* ordinal 11 */

/*
 * Writes the bridge's serial number into `serial`, a caller's buffer of
 * BRENLINK_SERIAL_UNITS (10) UTF-16 units: at most 9 units of text and a zero
 * terminator, never more than the 10 units whatever the serial's length.
 * TRUE on success; FALSE, with nothing written, for NULL or a handle that is
 * not open.
 */
BOOL            WINAPI BrenlinkSerialNumber(BRENLINK_HANDLE bridge, PWCHAR serial);            /* ordinal 12 */

/*
 * Sets how long BrenlinkReadReport waits for a reply on this bridge, in
 * milliseconds, until the bridge is opened again. The default after every
 * open is 1000 ms, the value the console sets. TRUE on success; FALSE for a
 * handle that is not open or a bridge unplugged.
 */
BOOL            WINAPI BrenlinkSetTimeout(BRENLINK_HANDLE bridge, ULONG milliseconds);         /* ordinal 13 */

/* The ordinals, for binding at run time. */
#define BRENLINK_ORDINAL_OPEN_ALL          1
#define BRENLINK_ORDINAL_CLOSE_ALL         2
#define BRENLINK_ORDINAL_READ_REPORT       3
#define BRENLINK_ORDINAL_WRITE_REPORT      4
#define BRENLINK_ORDINAL_DEVICE_COUNT      8
#define BRENLINK_ORDINAL_DEVICE_BY_NUMBER  9
#define BRENLINK_ORDINAL_PRODUCT_ID        11
#define BRENLINK_ORDINAL_SERIAL_NUMBER     12
#define BRENLINK_ORDINAL_SET_TIMEOUT       13

#ifdef __cplusplus
}
#endif

#endif /* BRENLINK_H */
