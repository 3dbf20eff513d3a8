<?php
// Serves the answer the test program chose, in the way it chose: the style
// names one of the scripts in styles/, each written as sites write such an
// answer; $body is the file whose bytes are the answer.
$control = dirname(__DIR__) . '/control';
$style = trim(file_get_contents($control . '/style'));
$body = $control . '/body';
if (!preg_match('/^[a-z-]+$/', $style) || !is_file(__DIR__ . "/styles/$style.php")) {
    http_response_code(500);
    exit;
}
header('Content-Type: application/octet-stream');
require __DIR__ . "/styles/$style.php";
