<?php
// The worker dies half way through the answer (killed, as by the OOM killer).
$answer = file_get_contents($body);
echo substr($answer, 0, intdiv(strlen($answer), 2));
if (ob_get_level()) ob_flush();
flush();
posix_kill(getmypid(), 9);
