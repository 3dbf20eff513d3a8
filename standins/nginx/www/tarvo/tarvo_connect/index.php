<?php
// The management console: the client update's question (action 10) names the
// update; everything else, the download (action 11) among it, is the chosen
// answer.
$action = isset($_POST['action']) ? $_POST['action'] : '';
if ($action === '10') {
    $name = trim(file_get_contents(dirname(__DIR__, 3) . '/control/name'));
    header('Content-Type: text/xml');
    echo '<Response type="1"><Result>File:' . htmlspecialchars($name) . '</Result></Response>';
    exit;
}
require dirname(__DIR__, 2) . '/serve.php';
