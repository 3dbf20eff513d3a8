<?php
// A length set by hand, then the script ends half way (an error, an exit).
$answer = file_get_contents($body);
header('Content-Length: ' . strlen($answer));
echo substr($answer, 0, intdiv(strlen($answer), 2));
if (ob_get_level()) ob_flush();
flush();
exit;
