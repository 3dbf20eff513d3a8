<?php
// Sent as it is made, flushed piece by piece.
$answer = file_get_contents($body);
foreach (str_split($answer, 1000) as $piece) {
    echo $piece;
    if (ob_get_level()) ob_flush();
    flush();
}
