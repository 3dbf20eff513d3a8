<?php
$answer = file_get_contents($body);
echo $answer;
