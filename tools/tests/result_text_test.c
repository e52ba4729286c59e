/* zetmotion_text.h from C: every result code of zetmotion.h has its own text
 * and name, and a code the header does not know says so. Built as C99 with
 * warnings as errors, so the header stays valid C. */
#include <stdio.h>
#include <string.h>

#include "zetmotion.h"
#include "zetmotion_text.h"

/* Each failed check adds to one counter and the run goes on, so a single run reports all the
   mismatches it finds. */
int main(void) {
    /* Kept by hand: a result code that is not listed here is not checked for a text or a name. */
    static const int32_t codes[] = {RETURN_OK,
                                    RETURN_NO_PORT_OPEN,
                                    RETURN_INVALID_PORT,
                                    RETURN_INVALID_SLAVE,
                                    RETURN_DISCONNECTED,
                                    RETURN_R_NORESPONSE,
                                    RETURN_A_CORRUPTRECVDATA,
                                    RETURN_R_DATAOVERFLOW,
                                    RETURN_R_RECVFILEERROR,
                                    RETURN_A_INCORRECTTARGET,
                                    RETURN_A_RECVNOTENOUGH,
                                    RETURN_COMMAND_ERROR};
    const size_t n = sizeof codes / sizeof codes[0];
    size_t i, j;
    int failures = 0;
    for (i = 0; i < n; ++i) {
        const char* text = ZET_ResultText(codes[i]);
        if (strcmp(text, "unknown result code") == 0 ||
            strcmp(ZET_ResultName(codes[i]), "RETURN_UNKNOWN") == 0) {
            printf("code %d has no text\n", (int)codes[i]);
            ++failures;
        }
        /* Compares with earlier entries only, so a pair is looked at once and a code never with
           itself. Listing a code twice would also count as a shared text. */
        for (j = 0; j < i; ++j) {
            if (strcmp(text, ZET_ResultText(codes[j])) == 0) {
                printf("codes %d and %d share the text '%s'\n", (int)codes[i], (int)codes[j], text);
                ++failures;
            }
        }
    }
    /* Counts without printing, unlike the checks around it; only the exit status shows this
       failure. */
    if (strcmp(ZET_ResultName(RETURN_R_NORESPONSE), "RETURN_R_NORESPONSE") != 0) ++failures;
    /* 4 and -1 stand for codes the header does not know. Giving either of them a meaning in the
       header means choosing another number here. */
    if (strcmp(ZET_ResultText(4), "unknown result code") != 0 ||
        strcmp(ZET_ResultName(-1), "RETURN_UNKNOWN") != 0) {
        printf("an unknown code got a text of its own\n");
        ++failures;
    }
    if (strcmp(ZET_ExceptionName(2), "illegal data address") != 0 ||
        strcmp(ZET_ExceptionName(0x42), "an exception code Modbus does not define") != 0) {
        printf("the exception names are wrong\n");
        ++failures;
    }
    /* Reduced to 0 or 1, because a POSIX exit status keeps only eight bits and a raw count of 256
       would read as success. */
    return failures == 0 ? 0 : 1;
}
